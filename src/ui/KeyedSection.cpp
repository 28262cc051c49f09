#include "ui/KeyedSection.h"

#include <unordered_map>

namespace qs {

void KeyedSection::sync(const std::vector<std::string>& keys,
                        const std::function<QWidget*(std::size_t)>& make,
                        const std::function<void(std::size_t, QWidget*)>& update) {
  std::unordered_map<std::string, QPointer<QWidget>> old;
  for (auto& [key, w] : items_) old.emplace(key, w);
  std::vector<std::pair<std::string, QPointer<QWidget>>> next;
  next.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto it = old.find(keys[i]);
    if (it != old.end()) {
      if (it->second) update(i, it->second);
      next.emplace_back(keys[i], it->second);
      old.erase(it);
    } else {
      QWidget* w = make(i);
      if (w) {
        w->setParent(container_);
        layout_->addWidget(w);
      }
      next.emplace_back(keys[i], w);
    }
  }
  // A widget may be going away inside its own click handler: let it finish.
  for (auto& [key, w] : old)
    if (w) {
      layout_->removeWidget(w);
      w->hide();
      w->deleteLater();
    }
  items_ = std::move(next);

  int position = 0;
  for (auto& [key, w] : items_) {
    if (!w) continue;
    QLayoutItem* item = layout_->itemAt(position);
    if (!item || item->widget() != w) {
      layout_->removeWidget(w);
      layout_->insertWidget(position, w);
    }
    if (w->isHidden()) w->show();
    ++position;
  }
  container_->setVisible(position > 0);
}

QWidget* KeyedSection::widget(const std::string& key) const {
  for (auto& [k, w] : items_)
    if (k == key) return w;
  return nullptr;
}

std::vector<QWidget*> KeyedSection::widgets() const {
  std::vector<QWidget*> out;
  for (auto& [k, w] : items_)
    if (w) out.push_back(w);
  return out;
}

}  // namespace qs
