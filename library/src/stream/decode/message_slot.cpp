/*
 * Each access to the text holds the slot's mutex, so two threads calling take() at once cannot
 * both get the same stored message.
 */
#include "stream/decode/message_slot.hpp"

#include <utility>

namespace quillarden::stream {

std::optional<std::string> MessageSlot::get() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::optional<std::string> MessageSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(text_, std::nullopt);
}

void store_message(MessageSlot& slot, std::string text) {
  std::lock_guard lock(slot.mutex_);
  slot.text_ = std::move(text);
}

}  // namespace quillarden::stream
