#pragma once

#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

// Widgets of one list section, kept by key across updates: a widget is
// made once for its key, refreshed in place, moved when the order changes
// and dropped when its key goes.
class KeyedSection {
 public:
  void attach(QWidget* container, QVBoxLayout* layout) {
    container_ = container;
    layout_ = layout;
  }
  void sync(const std::vector<std::string>& keys, const std::function<QWidget*(std::size_t)>& make,
            const std::function<void(std::size_t, QWidget*)>& update);
  QWidget* widget(const std::string& key) const;
  std::vector<QWidget*> widgets() const;
  QWidget* container() const { return container_; }

 private:
  QWidget* container_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  std::vector<std::pair<std::string, QPointer<QWidget>>> items_;
};

}  // namespace qs
