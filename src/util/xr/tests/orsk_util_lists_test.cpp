// The object-context and dynamic-queue lists.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "util/route/orsk_opened_queue.h"
#include "util/stubs/orsk_calls.h"
#include "util/xr/orsk_contexts.h"
#include "util/xr/orsk_util.h"

namespace {

// A context that counts how many of its kind are alive.
struct Counted : OrskOpenedQueue {
  // Atomic because the threaded test below creates and destroys contexts on several threads at
  // once.
  static std::atomic<int> alive;
  Counted() { ++alive; }
  ~Counted() { --alive; }
  int value = 0;
};
std::atomic<int> Counted::alive{0};

TEST(ContextList, AnOpenOfTheSameHandlesReplacesTheContextWhileItsHoldersKeepTheirs) {
  auto first = std::make_shared<Counted>(), second = std::make_shared<Counted>();
  first->value = 7;
  ASSERT_EQ(orsk_util_ctx_add(1, 2, first), 0u);
  ASSERT_EQ(orsk_util_ctx_add(1, 2, second), 0u);
  // The second add took over the slot; both objects are alive, since the test itself still holds
  // first.
  EXPECT_EQ(orsk_util_ctx_find<Counted>(1, 2), second);
  EXPECT_EQ(first->value, 7) << "the replaced context lives on for its holder";
  EXPECT_EQ(Counted::alive, 2);
  first.reset();
  EXPECT_EQ(Counted::alive, 1) << "and goes with its last holder";
  // Only the context named is removed: one recorded meanwhile under the same pair stays.
  EXPECT_EQ(orsk_util_ctx_remove(1, 2, &Counted::alive), ORSK_CTX_NOT_FOUND);
  // The address of the counter above matched no context and left the entry in place; the recorded
  // object's own address removes it.
  EXPECT_EQ(orsk_util_ctx_remove(1, 2, second.get()), 0u);
  EXPECT_EQ(orsk_util_ctx_find<Counted>(1, 2), nullptr);
  // Even a null context, which matches anything, finds nothing once the pair is gone.
  EXPECT_EQ(orsk_util_ctx_remove(1, 2, nullptr), ORSK_CTX_NOT_FOUND);
  second.reset();
  EXPECT_EQ(Counted::alive, 0);
}

TEST(ContextList, KeysAreMatchedAsAPairAndADisconnectTakesOnlyItsOwn) {
  auto a = std::make_shared<Counted>(), b = std::make_shared<Counted>(), c = std::make_shared<Counted>();
  ASSERT_EQ(orsk_util_ctx_add(10, 20, a), 0u);
  // The same two numbers swapped: a key that ignored their order would let this entry replace the
  // one for a.
  ASSERT_EQ(orsk_util_ctx_add(20, 10, b), 0u);
  // A negative handle sorts before 20, so a disconnect that began its walk at handle 0 would miss
  // it.
  ASSERT_EQ(orsk_util_ctx_add(10, -5, c), 0u);
  EXPECT_EQ(orsk_util_ctx_remove(10, 21, nullptr), ORSK_CTX_NOT_FOUND);
  EXPECT_EQ(orsk_util_ctx_find<Counted>(10, 20), a);
  orsk_util_ctx_remove_connection(10);
  EXPECT_EQ(orsk_util_ctx_find<Counted>(10, 20), nullptr);
  EXPECT_EQ(orsk_util_ctx_find<Counted>(10, -5), nullptr);
  // Connection 20 keeps its entry although its object handle is 10, the number of the connection
  // just removed.
  EXPECT_EQ(orsk_util_ctx_find<Counted>(20, 10), b);
  EXPECT_EQ(orsk_util_ctx_remove(20, 10, nullptr), 0u);
  a.reset();
  b.reset();
  c.reset();
  EXPECT_EQ(Counted::alive, 0);
}

// Threads use a context while others remove and record it again: every holder keeps a live
// one (the sanitizers see any use after its end).
TEST(ContextList, ContextsFoundStayValidWhileOtherThreadsRemoveThem) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&] {
      while (!stop) {
        // The shared_ptr lives through the whole if body, so the context cannot end there even
        // when the main thread removes it meanwhile.
        if (auto found = orsk_util_ctx_find<Counted>(100, 1)) {
          ++found->value;
          std::this_thread::yield();
          --found->value;
        }
      }
    });
  }
  // Each round records a new context and removes it, so the users find either nothing or a context
  // whose entry may vanish at any moment.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(orsk_util_ctx_add(100, 1, std::make_shared<Counted>()), 0u);
    orsk_util_ctx_remove(100, 1, nullptr);
  }
  // An ASSERT that failed in the loop would return before this line; on the normal path the users
  // must be stopped and joined before the count is read.
  stop = true;
  for (auto &user : users) user.join();
  // The last round removed its entry and the users have let go of theirs, so nothing is left
  // alive.
  EXPECT_EQ(Counted::alive, 0);
}

// Pads to 48 characters: "QM1" gets 45 blanks. The name may have at most 48, because the
// subtraction is unsigned.
std::string padded(const std::string &name) { return name + std::string(48 - name.size(), ' '); }

TEST(DynamicQueueList, PaddedAndCutNamesMeet) {
  ASSERT_EQ(orsk_util_dynq_add(padded("QM1").c_str(), padded("MODEL.Q").c_str(), "AXR.1234"), 0u);
  char model[49] = {};
  // Added padded and looked up cut for the queue manager, and the other way round for the queue:
  // both directions must meet.
  ASSERT_EQ(orsk_util_dynq_find("QM1", padded("AXR.1234").c_str(), model), 0u);
  EXPECT_STREQ(model, "MODEL.Q");
  // Names match whole: neither the longer QM10 nor the shorter QM below finds an entry of QM1.
  EXPECT_EQ(orsk_util_dynq_find("QM10", "AXR.1234", model), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_find("QM", "AXR.1234", model), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_remove("QM", "AXR.1234"), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_remove("QM1", "AXR.1234"), 0u);
  EXPECT_EQ(orsk_util_dynq_find("QM1", "AXR.1234", model), ORSK_DYNQ_NOT_FOUND);
}

TEST(DynamicQueueList, DuplicatesAreKeptAndRemovedOneAtATime) {
  ASSERT_EQ(orsk_util_dynq_add("QMD", "M1", "DYN"), 0u);
  // Another model for the same queue makes a second entry rather than a second use of the first.
  ASSERT_EQ(orsk_util_dynq_add("QMD", "M2", "DYN"), 0u);
  char model[49] = {};
  ASSERT_EQ(orsk_util_dynq_find("QMD", "DYN", model), 0u);
  // The entry added first answers, and the remove below takes that same one, after which M2 comes
  // to light.
  EXPECT_STREQ(model, "M1");
  ASSERT_EQ(orsk_util_dynq_remove("QMD", "DYN"), 0u);
  ASSERT_EQ(orsk_util_dynq_find("QMD", "DYN", model), 0u);
  EXPECT_STREQ(model, "M2");
  ASSERT_EQ(orsk_util_dynq_remove("QMD", "DYN"), 0u);
}

// Q0, Q1, ...: distinct queue names.
std::string numbered_queue(int i) {
  std::string name(1, 'Q');
  name += std::to_string(i);
  return name;
}

TEST(DynamicQueueList, RepeatedRequestsShareOneEntryAndTheListIsBounded) {
  char model[49] = {};
  ASSERT_EQ(orsk_util_dynq_add("QMB", "M", "KEPT"), 0u);
  // Many requests naming one reply queue do not push the others out.
  for (int i = 0; i < ORSK_DYNQ_MAX_ENTRIES + 10; ++i) ASSERT_EQ(orsk_util_dynq_add("QMB", "M", "BUSY"), 0u);
  // The 1034 adds of BUSY made one entry with 1034 uses, so the list holds two queues and stays
  // far below its bound of 1024.
  ASSERT_EQ(orsk_util_dynq_find("QMB", "KEPT", model), 0u);
  // Each close takes back one use.
  for (int i = 0; i < ORSK_DYNQ_MAX_ENTRIES + 10; ++i) ASSERT_EQ(orsk_util_dynq_remove("QMB", "BUSY"), 0u) << i;
  // As many removes as adds bring the count to 0, and the entry goes.
  EXPECT_EQ(orsk_util_dynq_find("QMB", "BUSY", model), ORSK_DYNQ_NOT_FOUND);
  // Distinct queues beyond the bound: those added longest ago go.
  for (int i = 0; i < ORSK_DYNQ_MAX_ENTRIES; ++i)
    ASSERT_EQ(orsk_util_dynq_add("QMB", "M", numbered_queue(i).c_str()), 0u);
  // KEPT and 1024 numbered queues make 1025 entries; adding the last one, Q1023, pushed out KEPT
  // at the front and left Q0.
  EXPECT_EQ(orsk_util_dynq_find("QMB", "KEPT", model), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_find("QMB", "Q0", model), 0u);
  // The list is shared by the whole process, so the test empties it again for those that follow.
  for (int i = 0; i < ORSK_DYNQ_MAX_ENTRIES; ++i) orsk_util_dynq_forget("QMB", numbered_queue(i).c_str());
}

TEST(DynamicQueueList, DeletedQueueIsForgottenWhateverItsUses) {
  char model[49] = {};
  ASSERT_EQ(orsk_util_dynq_add("QMF", "M1", "GONE"), 0u);
  ASSERT_EQ(orsk_util_dynq_add("QMF", "M1", "GONE"), 0u);
  ASSERT_EQ(orsk_util_dynq_add("QMF", "M2", "GONE"), 0u);
  // One call clears both entries, M1 with two uses and M2 with one; the second forget below
  // therefore finds nothing.
  EXPECT_EQ(orsk_util_dynq_forget("QMF", "GONE"), 0u);
  EXPECT_EQ(orsk_util_dynq_find("QMF", "GONE", model), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_forget("QMF", "GONE"), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_forget(nullptr, "GONE"), 1u);
}

TEST(DynamicQueueList, MissingNamesAreRefused) {
  char model[49] = {};
  EXPECT_EQ(orsk_util_dynq_add(nullptr, "M", "D"), 1u);
  EXPECT_EQ(orsk_util_dynq_add("QM", "", "D"), 1u);
  // A look-up reports a missing name as not found, whereas add, remove and forget answer 1.
  EXPECT_EQ(orsk_util_dynq_find("QM", nullptr, model), ORSK_DYNQ_NOT_FOUND);
  EXPECT_EQ(orsk_util_dynq_remove(nullptr, "D"), 1u);
}

TEST(SystemQueues, OnlyTheSystemPrefixWithItsDotIsSkipped) {
  // Expected 1 means a system queue. Letter case does not matter and the dot is required, so
  // SYSTEM alone gives 0. The SYSTEM.JMS.ND. and SYSTEM.JMS.D. names give 0 although
  // SYSTEM.JMS.OTHER gives 1.
  const std::pair<const char *, int> cases[] = {{"SYSTEM.DEFAULT.LOCAL.QUEUE", 1},
                                                {"system.admin.command.queue", 1},
                                                {"SYSTEM.JMS.ND.SUBSCRIBER.QUEUE", 0},
                                                {"system.jms.d.x", 0},
                                                {"SYSTEM.JMS.OTHER", 1},
                                                {"SYSTEMS.ORDERS", 0},
                                                {"SYSTEMX", 0},
                                                {"MY.SYSTEM.QUEUE", 0},
                                                {"SYSTEM", 0}};
  for (const auto &[name, expected] : cases) EXPECT_EQ(orsk_util_is_system_queue(name), expected) << name;
}

TEST(ProtectionTypeNames, KnownAndUnknownValues) {
  EXPECT_STREQ(orsk_util_prot_type_name(0), "NONE");
  EXPECT_STREQ(orsk_util_prot_type_name(4), "INTEGRITY");
  EXPECT_STREQ(orsk_util_prot_type_name(8), "PRIVACY");
  EXPECT_STREQ(orsk_util_prot_type_name(16), "CHAINING");
  // A value that is none of the named ones still yields a printable text, not NULL.
  EXPECT_STREQ(orsk_util_prot_type_name(3), "NOT DEFINED");
}

TEST(AlignDescriptor, AlignedIsReturnedAndMisalignedIsCopiedByItsVersion) {
  alignas(XROD) unsigned char storage[sizeof(XROD) + 8] = {};
  auto *aligned = reinterpret_cast<XROD *>(storage);
  xr_init_od(aligned, XROD_VERSION_1);
  // An aligned descriptor needs no copy, so the null buffer causes no allocation and the result
  // must not be freed.
  EXPECT_EQ(orsk_util_align_xrod(aligned, nullptr), aligned);

  // A version-1 descriptor at an odd address, at the very end of its memory: only its own
  // 168 bytes may be read (the sanitizer sees any more).
  auto *block = static_cast<unsigned char *>(malloc(XROD_LENGTH_1 + 1));
  XROD v1;
  xr_init_od(&v1, XROD_VERSION_1);
  memcpy(v1.ObjectName, "Q1", 2);
  // Bytes 1 to 168 of the 169-byte block are filled, so a copy sized by the full XROD would run
  // past the end.
  memcpy(block + 1, &v1, XROD_LENGTH_1);
  XROD copy;
  XROD *result = orsk_util_align_xrod(reinterpret_cast<XROD *>(block + 1), &copy);
  EXPECT_EQ(result, &copy);
  EXPECT_EQ(memcmp(copy.ObjectName, "Q1", 2), 0);
  // Only the block is freed here: the result is the local copy, not a heap block.
  free(block);

  // Version 2 with records: offsets become pointers into the application's memory.
  auto *v2block = static_cast<unsigned char *>(calloc(1, sizeof(XROD) + 300));
  XROD v2;
  xr_init_od(&v2, XROD_VERSION_2);
  v2.RecsPresent = 1;
  // Offsets count from the start of the descriptor, which lies at v2block + 1, so the records are
  // expected at v2block + 201.
  v2.ObjectRecOffset = 200;
  v2.ResponseRecOffset = 0;
  memcpy(v2block + 1, &v2, XROD_LENGTH_2);
  // With no buffer given the copy comes from malloc, and the caller has to free it.
  XROD *heap = orsk_util_align_xrod(reinterpret_cast<XROD *>(v2block + 1), nullptr);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(reinterpret_cast<unsigned char *>(heap->ObjectRecPtr), v2block + 1 + 200);
  // The offset is cleared once the pointer is set, so the copy names its records in one way only.
  EXPECT_EQ(heap->ObjectRecOffset, 0);
  // Offset 0 stands for no records and must become a null pointer, not the address of the
  // descriptor itself.
  EXPECT_EQ(heap->ResponseRecPtr, nullptr);
  free(heap);
  free(v2block);
}

TEST(HeaderDump, NullHeaderIsReported) {
  EXPECT_EQ(orsk_util_dump_header(nullptr), 1);
  ORSKH header = {};
  memcpy(header.StructID, "TSXR", 4);
  // A header that is all zero but for its id is still dumped and reported as success.
  EXPECT_EQ(orsk_util_dump_header(&header), 0);
}

}  // namespace
