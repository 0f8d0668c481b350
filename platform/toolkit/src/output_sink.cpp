/*
 * Collects what OpenSSL writes to a custom BIO in a growing malloc'ed block, then gives that block
 * away. The constructor reserves the memory and ties the BIO to the sink, write appends, and
 * release_to adds the closing NUL and passes ownership on. A failed growth is remembered in
 * failed_, so truncated output is never released.
 */
#include "output_sink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace trm {

namespace {

BIO_METHOD *sink_method(int (*write)(BIO *, const char *, int), long (*ctrl)(BIO *, int, long, void *)) {
  // Created once per process, from the callbacks of the first call. They come in as parameters
  // because they are private to OutputSink.
  static BIO_METHOD *method = [&] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "toolkit output sink");
    if (m != nullptr) {
      BIO_meth_set_write(m, write);
      BIO_meth_set_ctrl(m, ctrl);
    }
    return m;
  }();
  return method;
}

}  // namespace

OutputSink::OutputSink(size_t expected_size) {
  if (!reserve(expected_size + 1)) return;
  BIO_METHOD *method = sink_method(&OutputSink::write, &OutputSink::ctrl);
  bio_ = method ? BIO_new(method) : nullptr;
  if (bio_ != nullptr) {
    BIO_set_data(bio_, this);
    // OpenSSL refuses writes to a BIO that is not marked as initialised.
    BIO_set_init(bio_, 1);
  }
}

OutputSink::~OutputSink() {
  BIO_free(bio_);
  std::free(data_);
}

bool OutputSink::reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  auto *grown = static_cast<unsigned char *>(std::realloc(data_, capacity));
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = capacity;
  return true;
}

int OutputSink::write(BIO *bio, const char *in, int length) {
  auto *sink = static_cast<OutputSink *>(BIO_get_data(bio));
  if (length <= 0) return 0;
  size_t needed = sink->size_ + static_cast<size_t>(length) + 1;  // room for the closing NUL
  // With expected_size 100 the capacity is 101; a first write of 101 bytes needs 102, so the block
  // doubles to 202.
  if (needed > sink->capacity_ && !sink->reserve(std::max(needed, sink->capacity_ * 2))) {
    sink->failed_ = true;
    return -1;
  }
  std::memcpy(sink->data_ + sink->size_, in, static_cast<size_t>(length));
  sink->size_ += static_cast<size_t>(length);
  return length;
}

// Flushing must report success, although nothing is buffered, or callers that flush would see an
// error.
long OutputSink::ctrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

bool OutputSink::release_to(gss_buffer_t out) {
  if (failed_ || data_ == nullptr || size_ >= std::numeric_limits<OM_uint32>::max()) return false;
  data_[size_] = 0;
  out->length = static_cast<OM_uint32>(size_);
  out->value = data_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  return true;
}

}  // namespace trm
