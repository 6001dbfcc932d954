// The ring of buffers behind the TLS memory BIO: how buffers are sized, regions handed out,
// lines read, the end of a fixed BIO, and a random walk of writes, commits and reads checked
// against a plain queue of bytes.
#include <gtest/gtest.h>
#include <openssl/bio.h>

#include <climits>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tls/zelk_bio.h"

using zelk::crypto::ZelkBIO;

namespace {

// Checks the memory BIO both through OpenSSL's BIO calls and through the object behind it, which
// share the same bytes. Most tests write known amounts and then compare the sizes of the readable
// regions, which shows where one buffer ends and the next begins. The last test drives writes,
// direct fills and reads at random beside a simple model.
class ZelkBIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bio_ = ZelkBIO::New();
    ASSERT_NE(bio_, nullptr);
    // Borrowed from bio_: TearDown frees only the BIO, and this pointer must not be used after
    // that.
    zbio_ = ZelkBIO::FromBIO(bio_);
  }
  void TearDown() override { BIO_free(bio_); }

  // The readable regions, as their sizes.
  std::vector<size_t> Regions(size_t max = 10) {
    std::vector<char*> data(max);
    std::vector<size_t> size(max);
    // Goes in as the room in both arrays and comes back as the number of regions filled in.
    size_t count = max;
    zbio_->PeekMultiple(data.data(), size.data(), &count);
    size.resize(count);
    return size;
  }

  BIO* bio_ = nullptr;
  ZelkBIO* zbio_ = nullptr;
};

TEST_F(ZelkBIOTest, TheFirstBufferTakesTheLargerOfItsInitialSizeAndTheWrite) {
  const std::string data(20000, 'x');
  zbio_->Write(data.data(), data.size());
  EXPECT_EQ(Regions(), std::vector<size_t>{20000});
}

TEST_F(ZelkBIOTest, LaterBuffersAreAtLeastTheThroughputSize) {
  const std::string data(1000, 'y');
  zbio_->Write(data.data(), data.size());
  zbio_->Write(data.data(), data.size());
  // The first buffer holds 1024 bytes. The second write puts 24 bytes into what is left of it and
  // the other 976 into a new buffer.
  EXPECT_EQ(Regions(), (std::vector<size_t>{1024, 976}));
  // The second buffer has room for 16,384 bytes: 15,408 more go in without a third.
  const std::string more(16384 - 976, 'z');
  zbio_->Write(more.data(), more.size());
  EXPECT_EQ(Regions(), (std::vector<size_t>{1024, 16384}));
  // With room for one region, the second is left out, so a caller must not take the sum for the
  // whole length.
  EXPECT_EQ(Regions(1), std::vector<size_t>{1024});
}

TEST_F(ZelkBIOTest, AnEmptyLiveBIOAsksOpenSSLToRetry) {
  zbio_->Write("abc", 3);
  char out[8];
  EXPECT_EQ(BIO_read(bio_, out, sizeof(out)), 3);
  EXPECT_EQ(zbio_->Length(), 0u);
  // -1 with the retry flags means "no data yet". A 0 would look like the end of the stream to
  // OpenSSL. BIO_eof still says 1, since nothing is held now.
  EXPECT_EQ(BIO_read(bio_, out, sizeof(out)), -1);
  EXPECT_TRUE(BIO_should_retry(bio_));
  EXPECT_TRUE(BIO_should_read(bio_));
  EXPECT_EQ(BIO_pending(bio_), 0);
  EXPECT_EQ(BIO_eof(bio_), 1);
}

TEST_F(ZelkBIOTest, GetsReadsALineWithItsNewlineOrWhatFitsTheBuffer) {
  BIO_puts(bio_, "ab\ncd");
  char line[10];
  EXPECT_EQ(BIO_gets(bio_, line, 10), 3);
  EXPECT_STREQ(line, "ab\n");
  // A size of 2 leaves room for one character and the terminator, so the line is handed out in
  // pieces.
  EXPECT_EQ(BIO_gets(bio_, line, 2), 1);
  EXPECT_STREQ(line, "c");
  EXPECT_EQ(BIO_gets(bio_, line, 10), 1);
  EXPECT_STREQ(line, "d");
  EXPECT_EQ(BIO_gets(bio_, line, 10), 0);
}

TEST_F(ZelkBIOTest, AFixedBIOReadsItsBytesThenTheEnd) {
  BIO* fixed = ZelkBIO::NewFixed("xyz", 3);
  ASSERT_NE(fixed, nullptr);
  char out[8];
  EXPECT_EQ(BIO_read(fixed, out, sizeof(out)), 3);
  EXPECT_EQ(std::string(out, 3), "xyz");
  // Nothing can be added to a fixed BIO, so running dry is a real end: 0 and no retry.
  EXPECT_EQ(BIO_read(fixed, out, sizeof(out)), 0);
  EXPECT_FALSE(BIO_should_retry(fixed));
  BIO_free(fixed);
  // BIO lengths are ints, so one byte more than INT_MAX is refused with null.
  EXPECT_EQ(ZelkBIO::NewFixed("", static_cast<size_t>(INT_MAX) + 1), nullptr);
}

TEST_F(ZelkBIOTest, CopiesIndexesAndResetsSeeEveryBuffer) {
  // Exactly fills the first buffer, so that everything written next starts in the second one.
  std::string data(1024, 'a');
  zbio_->Write(data.data(), data.size());
  const std::string rest = std::string(2000, 'b') + "\n";
  zbio_->Write(rest.data(), rest.size());
  data += rest;
  ASSERT_EQ(Regions().size(), 2u);
  std::string copy(data.size(), '\0');
  // Asks for 5 bytes more than there are and gets only what is held. Peeking consumes nothing, as
  // the unchanged length shows.
  EXPECT_EQ(zbio_->PeekCopy(&copy[0], copy.size() + 5), data.size());
  EXPECT_EQ(copy, data);
  EXPECT_EQ(zbio_->Length(), data.size());
  EXPECT_EQ(zbio_->IndexOf('b', 5000), 1024u);
  // 1024 + 2000 = 3024, counted across both buffers. A miss returns the limit or the held length,
  // whichever is smaller: 100 on the next line, then 3025 for 'q'.
  EXPECT_EQ(zbio_->IndexOf('\n', 5000), 3024u);
  EXPECT_EQ(zbio_->IndexOf('\n', 100), 100u);
  EXPECT_EQ(zbio_->IndexOf('q', 5000), data.size());
  EXPECT_EQ(BIO_reset(bio_), 1);
  EXPECT_EQ(zbio_->Length(), 0u);
  zbio_->Write("after", 5);
  char out[8];
  EXPECT_EQ(BIO_read(bio_, out, sizeof(out)), 5);
}

TEST_F(ZelkBIOTest, InfoGivesTheLengthAndNoPointer) {
  zbio_->Write("12345", 5);
  // Starts as a non-null value so that the check can tell a pointer set to null from one left
  // untouched.
  char* pointer = reinterpret_cast<char*>(1);
  EXPECT_EQ(BIO_get_mem_data(bio_, &pointer), 5);
  EXPECT_EQ(pointer, nullptr);
}

// Writes through Write or PeekWritable and Commit, and reads of random sizes, against a plain
// queue: the bytes and their order must match at every step.
TEST_F(ZelkBIOTest, ARandomWalkKeepsEveryByteInOrder) {
  std::mt19937 random(20240611);
  std::deque<char> model;
  // Wraps after 255, so neighbouring bytes differ and a lost or swapped byte shows up.
  unsigned char next = 0;
  for (int step = 0; step < 20000; step++) {
    // Values 2 and 3 both read, so about half of the steps take bytes out.
    const int action = random() % 4;
    if (action == 0) {
      std::string data(random() % 5000, '\0');
      for (char& c : data) c = static_cast<char>(next++);
      zbio_->Write(data.data(), data.size());
      model.insert(model.end(), data.begin(), data.end());
    } else if (action == 1) {
      // Passes in the wanted size and gets back the room actually available in one piece. Even a
      // request for 0 has to offer some.
      size_t size = random() % 70000;
      char* space = zbio_->PeekWritable(&size);
      ASSERT_GT(size, 0u);
      // Anything from nothing to the whole region is committed; only those bytes may become
      // readable.
      const size_t used = random() % (size + 1);
      for (size_t i = 0; i < used; i++) space[i] = static_cast<char>(next++);
      zbio_->Commit(used);
      model.insert(model.end(), space, space + used);
    } else {
      std::string out(random() % 9000, '\0');
      const size_t read = zbio_->Read(&out[0], out.size());
      ASSERT_EQ(read, std::min(out.size(), model.size()));
      for (size_t i = 0; i < read; i++) {
        ASSERT_EQ(out[i], model.front()) << "step " << step;
        model.pop_front();
      }
    }
    ASSERT_EQ(zbio_->Length(), model.size());
    size_t total = 0;
    // The limit of 1000 regions is meant to be generous, since a list cut short would make the sum
    // too small.
    for (size_t region : Regions(1000)) total += region;
    ASSERT_EQ(total, model.size());
  }
}

}  // namespace
