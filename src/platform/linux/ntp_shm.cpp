// The NTP shared-memory segment: attached only when it is ours and private, written with the
// count and valid handshake of mode 1 so that a reader never takes a half-written sample.
#include "platform/linux/ntp_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace sigzeit::pc::linux_pc {

namespace {

// With an 8-byte time_t, the two leading ints put clock_sec at 8, clock_usec ends at 20 and
// padding moves receive_sec to 24. Any other time_t size passes unchecked through the first
// operand.
static_assert(sizeof(time_t) != 8 ||
                  (offsetof(ShmTime, clock_sec) == 8 && offsetof(ShmTime, receive_sec) == 24 &&
                   offsetof(ShmTime, valid) == 48 && sizeof(ShmTime) == 96),
              "the readers' layout of the segment");

std::string key_text(key_t key) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(key));
  return text;
}

std::string refused(int unit, key_t key, const std::string& why) {
  return "NTPSHM " + std::to_string(unit) + ": Segment " + key_text(key) + " " + why +
         "; der Zeitdienst bleibt aus";
}

// Splits microseconds since 1970 into whole seconds and the rest (0-999999).
void split(std::int64_t us, time_t& sec, int& usec, unsigned& nsec) {
  // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 gives s = 0
  // and rest = -1, corrected below to -1 s and 999999 us.
  std::int64_t s = us / 1'000'000, rest = us % 1'000'000;
  if (rest < 0) {
    rest += 1'000'000;
    --s;
  }
  sec = static_cast<time_t>(s);
  usec = static_cast<int>(rest);
  nsec = static_cast<unsigned>(rest * 1000);
}

}  // namespace

std::unique_ptr<NtpShm> NtpShm::open(int unit, std::string& error) {
  const key_t key = shm_key_base + unit;
  int id = shmget(key, sizeof(ShmTime), IPC_CREAT | IPC_EXCL | 0600);
  // Size 0 and no flags find an existing segment whatever its size, so the checks below can refuse
  // it with a precise reason.
  if (id < 0 && errno == EEXIST) id = shmget(key, 0, 0);
  if (id < 0) {
    error =
        refused(unit, key, std::string("lässt sich nicht öffnen (") + std::strerror(errno) + ")");
    return nullptr;
  }
  shmid_ds info{};
  if (shmctl(id, IPC_STAT, &info) != 0) {
    error =
        refused(unit, key, std::string("lässt sich nicht prüfen (") + std::strerror(errno) + ")");
    return nullptr;
  }
  if (info.shm_perm.uid != geteuid()) {
    error = refused(unit, key, "gehört einem anderen Benutzer");
    return nullptr;
  }
  if (info.shm_segsz != sizeof(ShmTime)) {
    error = refused(unit, key, "hat die falsche Größe (" + std::to_string(info.shm_segsz) + ")");
    return nullptr;
  }
  // The owner needs read and write, and neither group nor others may write: 0600 and 0644 pass,
  // 0660 is refused because of the 0020 bit.
  if ((info.shm_perm.mode & 0600) != 0600 || (info.shm_perm.mode & 0022) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.shm_perm.mode & 0777));
    error = refused(unit, key, std::string("hat die falschen Rechte ") + mode);
    return nullptr;
  }
  void* at = shmat(id, nullptr, 0);
  // shmat reports failure as -1 cast to a pointer, not as null.
  if (at == reinterpret_cast<void*>(-1)) {
    error = refused(unit, key,
                    std::string("lässt sich nicht einblenden (") + std::strerror(errno) + ")");
    return nullptr;
  }
  auto* segment = static_cast<ShmTime*>(at);
  // Only these fields are set; count and valid keep what an existing segment held until the first
  // write.
  segment->mode = 1;
  segment->precision = shm_precision;
  segment->nsamples = 3;
  return std::unique_ptr<NtpShm>(new NtpShm(segment));
}

NtpShm::~NtpShm() {
  // Detaches without removing the segment, so it outlives the program and the next open() finds it
  // through EEXIST.
  shmdt(segment_);
}

// Each call raises count by two, say 6 to 7 to 8, so a reader whose count differs before and after
// copying knows to discard the copy.
void NtpShm::write(const TimeSample& sample) {
  ShmTime& s = *segment_;
  s.valid = 0;
  s.count = s.count + 1;  // odd: being written
  // The sample fields are not volatile; the fences keep their stores between the two count steps,
  // and valid = 1 after both.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  split(sample.reference_us, s.clock_sec, s.clock_usec, s.clock_nsec);
  split(sample.receive_utc_us, s.receive_sec, s.receive_usec, s.receive_nsec);
  s.leap = sample.leap_announced ? leap_add_second : 0;
  s.precision = shm_precision;
  s.mode = 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s.count = s.count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  s.valid = 1;
}

NtpService::~NtpService() {
  // Runs before the members are destroyed, so the machine lets go of the watch while it still
  // exists.
  if (machine != nullptr) machine->watch_msr(nullptr);
}

std::unique_ptr<NtpService> start_ntp_service(Machine& machine, const MachineConfig& config,
                                              std::string& error) {
  if (!config.ntpshm_unit) return nullptr;
  auto shm = NtpShm::open(*config.ntpshm_unit, error);
  if (!shm) return nullptr;
  auto service = std::make_unique<NtpService>();
  service->shm = std::move(shm);
  // The segment writer stays at this address when the service is moved, and shm, declared first,
  // is destroyed after the TimeService that calls it.
  NtpShm* writer = service->shm.get();
  service->service =
      std::make_unique<TimeService>([writer](const TimeSample& s) { writer->write(s); });
  const TimeServiceSetup setup{*config.ntpshm_unit, config.ntpshm_line, config.ntpshm_invert};
  service->watch = std::make_unique<LineWatch>(*service->service, machine.time, setup);
  machine.watch_msr(service->watch.get());
  service->machine = &machine;
  return service;
}

}  // namespace sigzeit::pc::linux_pc
