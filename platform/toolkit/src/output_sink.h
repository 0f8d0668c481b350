// A write-only BIO that collects output in one malloc'ed block, sized up
// front when the length is known, so that large messages are neither
// re-allocated repeatedly nor copied again when handed out.
#pragma once

#include "trmveld_idup.h"

#include <openssl/bio.h>

#include <cstddef>

namespace trm {

class OutputSink {
 public:
  explicit OutputSink(size_t expected_size);
  ~OutputSink();
  OutputSink(const OutputSink &) = delete;
  OutputSink &operator=(const OutputSink &) = delete;

  BIO *bio() const { return bio_; }  // null when out of memory
  const unsigned char *data() const { return data_; }
  size_t size() const { return size_; }

  // Hands the bytes out as a toolkit buffer (with a NUL behind them); the sink is empty afterwards.
  bool release_to(gss_buffer_t out);

 private:
  static int write(BIO *bio, const char *in, int length);
  static long ctrl(BIO *bio, int cmd, long num, void *ptr);
  bool reserve(size_t capacity);

  BIO *bio_ = nullptr;
  unsigned char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace trm
