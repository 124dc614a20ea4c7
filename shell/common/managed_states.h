// Managed state: values registered once with the application and looked up
// by their type from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace vendoria {

class ManagedStates {
 public:
  // Registers `value`; returns false (and releases `value`) when a state of
  // the same type is already registered.
  template <typename T>
  bool Manage(std::unique_ptr<T> value) {
    std::lock_guard<std::mutex> l(mu_);
    auto [it, added] = states_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!added) return false;
    it->second = std::shared_ptr<void>(std::move(value));
    return true;
  }

  // The registered state of type T, or nullptr.
  template <typename T>
  T* Get() const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace vendoria
