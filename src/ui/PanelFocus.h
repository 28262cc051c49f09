#pragma once

// How a text field inside the panel gets keyboard focus. The panel window
// normally refuses focus (it must never steal it from the user's terminal);
// a field calls request() on a press, and the window controller lets the
// window take focus and later hands it back to the window that had it.
namespace qs {

class PanelFocus {
 public:
  virtual ~PanelFocus() = default;
  // Lets the panel take keyboard focus now; remembers the active window first.
  virtual void takeKeyboardFocus() = 0;
  // Clears the field's focus and gives focus back to the remembered window.
  virtual void handBackKeyboardFocus() = 0;

  // The controller installs itself; absent in view tests (fields then focus as usual).
  static PanelFocus* current() { return current_; }
  static void install(PanelFocus* focus) { current_ = focus; }
  // What a field calls on a mouse press: safe when nothing is installed.
  static void request() {
    if (current_) current_->takeKeyboardFocus();
  }

 private:
  static inline PanelFocus* current_ = nullptr;
};

}  // namespace qs
