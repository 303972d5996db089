// The NTP shared-memory refclock segment (as chronyd and ntpd read it, mode 1) and the time
// service that writes to it. Linux only; knows the program only through the machine.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "platform/machine.h"
#include "platform/machine_file.h"
#include "platform/time_service.h"

namespace sigzeit::pc::linux_pc {

// The segment's layout, shared with the readers; fields in this order.
struct ShmTime {
  int mode = 0;            // 1: count and valid are kept as below
  volatile int count = 0;  // odd while a sample is being written
  time_t clock_sec = 0;    // reference time
  int clock_usec = 0;
  time_t receive_sec = 0;  // system clock when the reference second was seen
  int receive_usec = 0;
  int leap = 0;       // 0 none, 1 a second is added at the end of the day (hour)
  int precision = 0;  // log2 of seconds
  int nsamples = 0;
  volatile int valid = 0;  // 1: a new sample; the reader clears it
  unsigned clock_nsec = 0;
  unsigned receive_nsec = 0;
  int dummy[8] = {};
};

inline constexpr key_t shm_key_base = 0x4E545030;  // "NTP0"
inline constexpr int shm_precision = -10;          // about 1 ms
inline constexpr int leap_add_second = 1;

class NtpShm {
 public:
  // Attaches to the segment of unit, creating it with mode 0600 when missing. A segment of
  // another user, of another size, or that others may write is not taken over: null, and
  // error says why (German, for the user).
  static std::unique_ptr<NtpShm> open(int unit, std::string& error);
  ~NtpShm();
  NtpShm(const NtpShm&) = delete;
  NtpShm& operator=(const NtpShm&) = delete;

  void write(const TimeSample& sample);

 private:
  explicit NtpShm(ShmTime* segment) : segment_(segment) {}
  ShmTime* segment_ = nullptr;
};

// The time service as the machine file asks for it (NTPSHM), writing to the segment and
// watching the machine's MSR reads. Keep it as long as the machine runs.
struct NtpService {
  std::unique_ptr<NtpShm> shm;
  std::unique_ptr<TimeService> service;
  std::unique_ptr<LineWatch> watch;
  ~NtpService();
  Machine* machine = nullptr;
};
// Null without an NTPSHM line; null with a message in error when the segment is refused.
std::unique_ptr<NtpService> start_ntp_service(Machine& machine, const MachineConfig& config,
                                              std::string& error);

}  // namespace sigzeit::pc::linux_pc
