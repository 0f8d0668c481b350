// The header walk's bounds: where the data begins, foreign byte order, headers that do not fit.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "util/protect/orsk_fields.h"
#include "util/protect/orsk_walk.h"

namespace {

// Header chains: each header is {"HDR ", version, StrucLength, Encoding, CCSID, Format}.
class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xr_init_md(&md_, XRMD_VERSION_2);
    md_.CodedCharSetId = 819;
  }
  // Appends one header. Only the call that finds data_ empty sets the descriptor's format; later
  // calls ignore the first argument, so nullptr will do. The buffer has at least 28 bytes even for
  // a length of 0 or -28, so that the fields and the format name fit while StrucLength still holds
  // the odd value.
  void Header(const char *md_or_prev_format, XRINT32 length, const char *next_format, bool reversed = false) {
    if (data_.empty()) memcpy(md_.Format, md_or_prev_format, 8);
    std::vector<unsigned char> header((size_t)std::max<XRINT32>(length, 28), 0);
    memcpy(header.data(), "HDR ", 4);
    XRINT32 fields[3] = {length, reversed ? 0x111 : XRENC_NATIVE, 819};
    if (reversed)
      for (XRINT32 &f : fields) orsk_reverse_bytes(&f, 4);
    memcpy(header.data() + 8, fields, sizeof fields);
    memcpy(header.data() + 20, next_format, 8);
    data_.insert(data_.end(), header.begin(), header.end());
  }
  // The headers and the queue manager are both in 819, so the walk converts no format name and
  // never needs a usable connection. The requested set 0 resolves to 819 as well.
  int Walk(XRINT32 length) {
    reason_ = 0;
    return orsk_walk_headers(XRHC_UNUSABLE_HCONN, 819, &md_, data_.data(), length, &chain_, &format_ccsid_, format_, 0,
                             &needed_, &reason_);
  }
  XRMD md_;
  std::vector<unsigned char> data_;
  OrskHeaderChain chain_{};
  tsxr_i32 format_ccsid_ = 0, needed_ = 0;
  XRINT32 reason_ = 0;
  char format_[8] = {0};
};

TEST_F(WalkTest, DataBeginsBehindTheLastHeader) {
  memcpy(md_.Format, "XRSTR   ", 8);
  data_ = {'a', 'b', 'c'};
  ASSERT_EQ(Walk(3), 0);
  EXPECT_EQ(chain_.data, data_.data());
  EXPECT_EQ(chain_.data_length, 3);
  EXPECT_EQ(chain_.format, md_.Format);
  EXPECT_EQ(memcmp(format_, "XRSTR   ", 8), 0);

  data_.clear();
  // The data starts at 72 + 44 = 116, and the field that names it is the second header's, at 72 +
  // 20 = 92.
  Header("XRHMDE  ", 72, "XRHRF2  ");
  Header(nullptr, 44, "XRSTR   ");
  data_.insert(data_.end(), {'h', 'i'});
  ASSERT_EQ(Walk((XRINT32)data_.size()), 0);
  EXPECT_EQ(chain_.mde, &data_[0]);
  EXPECT_EQ(chain_.rfh2, &data_[72]);
  EXPECT_EQ(chain_.data, &data_[116]);
  EXPECT_EQ(chain_.data_length, 2);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(chain_.format), &data_[72 + 20]);
  EXPECT_EQ(memcmp(format_, "XRSTR   ", 8), 0);
  EXPECT_EQ(format_ccsid_, 819);
}

TEST_F(WalkTest, ForeignEncodingIsReadByteReversed) {
  md_.Encoding = 0x111;
  // Read without reversal, the length 32 would be 0x20000000, far beyond the 33 bytes given, and
  // the walk would fail.
  Header("XRHRF   ", 32, "XRSTR   ", true);
  data_.push_back('x');
  ASSERT_EQ(Walk((XRINT32)data_.size()), 0);
  EXPECT_EQ(chain_.data_length, 1);
  EXPECT_EQ(needed_, 1);
}

TEST_F(WalkTest, HeadersThatDoNotFitAreRefused) {
  struct Case {
    const char *what;
    XRINT32 struc_length;
    XRINT32 given_length;
  };
  // The first three fail the StrucLength check: 200 exceeds 60, while 0 and -28 are below 28. The
  // last fails before any field is read, since 20 bytes cannot hold a header's 28.
  const Case cases[] = {
      {"length beyond the message", 200, 60},
      {"length shorter than a header", 0, 60},
      {"negative length", -28, 60},
      {"message shorter than a header", 36, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    data_.clear();
    Header("XRHRF2  ", c.struc_length, "XRSTR   ");
    data_.resize(60, 0);
    EXPECT_EQ(Walk(c.given_length), 1);
    EXPECT_EQ(reason_, XRRC_FORMAT_ERROR);
  }
}

}  // namespace
