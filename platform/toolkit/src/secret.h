// A password held in memory only as long as needed and wiped afterwards.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>

namespace trm {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : text_(text) {}
  // A copy would be a second password in memory with its own lifetime, so a Secret can only be
  // moved.
  Secret(const Secret &) = delete;
  Secret &operator=(const Secret &) = delete;
  Secret(Secret &&other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  Secret &operator=(Secret &&other) noexcept {
    // The old password is wiped before the move replaces it.
    wipe();
    text_ = std::move(other.text_);
    other.wipe();
    return *this;
  }
  ~Secret() { wipe(); }

  const char *c_str() const { return text_.c_str(); }
  // An int, because the OpenSSL password functions take int lengths.
  int size() const { return static_cast<int>(text_.size()); }
  bool empty() const { return text_.empty(); }
  std::string_view view() const { return text_; }

 private:
  void wipe() {
    // Must come before clear, which resets the length without erasing the bytes. OPENSSL_cleanse
    // is not optimised away as a plain memset could be.
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

}  // namespace trm
