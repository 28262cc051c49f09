#include "support/dbus/NotificationServer.h"
