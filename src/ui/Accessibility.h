#pragma once

namespace qs {

// Gives the panel's own widgets the roles a screen reader expects: buttons
// (with a press action that does what a click does), cards as panels, session
// rows as list items, texts and badges as labels named by their text. The
// names themselves are set where the widgets know their subject. Call once,
// before the first widget is shown; a second call changes nothing.
namespace Accessibility {
void install();
}

}  // namespace qs
