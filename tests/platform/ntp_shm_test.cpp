// The NTP shared-memory writer: the segment it creates, what a reader finds after a sample, and
// the segments it refuses to take over. Uses units far above those of a real time server.
#include "platform/linux/ntp_shm.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>

namespace sigzeit::pc::linux_pc {
namespace {

// A unit of this test process, removed again at the end.
class PrivateUnit {
 public:
  explicit PrivateUnit(int index) : unit_(20'000 + (getpid() % 5000) * 4 + index) { remove(); }
  ~PrivateUnit() { remove(); }
  int unit() const { return unit_; }
  key_t key() const { return shm_key_base + unit_; }
  int id() const { return shmget(key(), 0, 0); }
  shmid_ds info() const {
    shmid_ds info{};
    shmctl(id(), IPC_STAT, &info);
    return info;
  }

 private:
  void remove() {
    const int id = shmget(key(), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  int unit_;
};

// What a reader of mode 1 takes: a copy made while count stayed the same.
struct Reading {
  int mode = 0, count = 0, valid = 0, leap = 0, precision = 0;
  long clock_sec = 0, receive_sec = 0;
  int clock_usec = 0, receive_usec = 0;
  unsigned clock_nsec = 0, receive_nsec = 0;
};
Reading read_segment(int id) {
  const auto* s = static_cast<const ShmTime*>(shmat(id, nullptr, SHM_RDONLY));
  Reading r;
  r.mode = s->mode;
  r.count = s->count;
  r.valid = s->valid;
  r.leap = s->leap;
  r.precision = s->precision;
  r.clock_sec = static_cast<long>(s->clock_sec);
  r.clock_usec = s->clock_usec;
  r.clock_nsec = s->clock_nsec;
  r.receive_sec = static_cast<long>(s->receive_sec);
  r.receive_usec = s->receive_usec;
  r.receive_nsec = s->receive_nsec;
  shmdt(s);
  return r;
}

TEST(NtpShm, CreatesAPrivateSegmentAndWritesSamples) {
  PrivateUnit unit(0);
  std::string error;
  auto shm = NtpShm::open(unit.unit(), error);
  ASSERT_TRUE(shm) << error;
  const shmid_ds info = unit.info();
  EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(info.shm_segsz, sizeof(ShmTime));
  EXPECT_EQ(info.shm_perm.uid, geteuid());

  const Reading before = read_segment(unit.id());
  EXPECT_EQ(before.mode, 1);
  EXPECT_EQ(before.valid, 0);

  shm->write({1'798'761'600'000'000, 1'798'761'600'020'517, false});
  Reading r = read_segment(unit.id());
  EXPECT_EQ(r.count, before.count + 2);  // even again: the write is complete
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.clock_sec, 1'798'761'600L);
  EXPECT_EQ(r.clock_usec, 0);
  EXPECT_EQ(r.clock_nsec, 0u);
  EXPECT_EQ(r.receive_sec, 1'798'761'600L);
  EXPECT_EQ(r.receive_usec, 20'517);
  EXPECT_EQ(r.receive_nsec, 20'517'000u);
  EXPECT_EQ(r.leap, 0);
  EXPECT_EQ(r.precision, -10);

  shm->write({1'798'761'601'000'000, 1'798'761'601'999'999, true});
  r = read_segment(unit.id());
  EXPECT_EQ(r.count, before.count + 4);
  EXPECT_EQ(r.receive_sec, 1'798'761'601L);
  EXPECT_EQ(r.receive_usec, 999'999);
  EXPECT_EQ(r.leap, leap_add_second);
}

TEST(NtpShm, TakesOverOnlyItsOwnPrivateSegment) {
  struct Case {
    const char* what;
    std::size_t size;
    int mode;
    bool other_owner;
    bool taken;
  };
  const Case cases[] = {
      {"own, 0600", sizeof(ShmTime), 0600, false, true},
      {"own, 0640", sizeof(ShmTime), 0640, false, true},
      {"world-writable", sizeof(ShmTime), 0666, false, false},
      {"group-writable", sizeof(ShmTime), 0620, false, false},
      {"read-only", sizeof(ShmTime), 0400, false, false},
      {"too small", 40, 0600, false, false},
      {"another user's", sizeof(ShmTime), 0600, true, false},
  };
  int index = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateUnit unit(index++ % 4);
    const int id = shmget(unit.key(), c.size, IPC_CREAT | IPC_EXCL | c.mode);
    ASSERT_GE(id, 0);
    if (c.other_owner) {
      if (geteuid() != 0) continue;  // only root can give a segment away
      shmid_ds info = unit.info();
      info.shm_perm.uid = 65534;
      ASSERT_EQ(shmctl(id, IPC_SET, &info), 0);
    }
    std::string error;
    const auto shm = NtpShm::open(unit.unit(), error);
    EXPECT_EQ(shm != nullptr, c.taken) << error;
    EXPECT_EQ(error.empty(), c.taken) << error;
    EXPECT_EQ(unit.id(), id);  // never removed or replaced
    EXPECT_EQ(unit.info().shm_perm.mode & 0777, static_cast<unsigned>(c.mode));
  }
}

}  // namespace
}  // namespace sigzeit::pc::linux_pc
