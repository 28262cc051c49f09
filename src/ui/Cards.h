#pragma once

// The panel's cards, for the expanded panel and its slots.
#include "ui/ApproveCard.h"
#include "ui/AskCard.h"
#include "ui/CompletionCard.h"
#include "ui/PlanCard.h"
