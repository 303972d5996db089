// The program's whole state: every variable is a global, zero at program start.
// Widths are part of the behaviour (8-bit counters and bounds wrap, tick counters are 16-bit).
#pragma once

#include <cstdint>
#include <string>

#include "platform/services.h"

namespace sigzeit {

// Settings and settings-file access
extern std::uint8_t co;       // COM port 1-4
extern std::int8_t pi;        // input line: 0 CTS, 1 DSR, 2 RI, 3 DCD
extern std::uint8_t low_m;    // centre of the Low window, ticks
extern std::uint8_t high_m;   // centre of the High window, ticks
extern std::int16_t handle;   // settings file while open, -1 after a failed open
extern Stream* stream;        // stream on handle, positions and closes the file
extern std::int16_t stelle;   // 1-based position of the next byte read
extern std::int16_t stelle_co;  // 1-based position of the digit after "CO="
extern std::int16_t stelle_pi;  // 1-based position of the digit after "PI="
// Paths hold whatever the system allows (the DOS limits of 80, 3, 66, 9 and 5 bytes would cut
// a Linux path).
extern std::string g;      // full path of the settings file
extern std::string p;      // full path of the program as the path search found it
extern std::string drive;  // always empty on Linux
extern std::string dire;
extern std::string file;
extern std::string ext;

// Receiver port
extern std::int16_t adr;       // I/O base of the selected COM port, 0 = none
extern std::int16_t ab;        // baud-rate divisor, 384
extern std::int16_t status;    // line status after programming; 0x60 = port usable
extern std::uint8_t pin_byte;  // MSR mask of the selected line

// Sampling
extern std::uint8_t anzeige;   // line state of the previous tick: 0 active, 1 inactive
extern std::int16_t p_zaehl;   // ticks of the running active phase
extern std::int16_t n_zaehl;   // ticks of the running inactive phase
extern std::uint8_t impuls;    // 0: the pulse is the active state, 1: the inactive state
extern std::uint8_t low_down;
extern std::uint8_t low_up;
extern std::uint8_t high_down;
extern std::uint8_t high_up;

// Running minute and decoding switches
extern std::uint8_t z_bit;     // next second of the running minute
extern std::uint8_t zeit[65];  // bit of each second
extern std::uint8_t i_fehler;  // faulty pulses of the running minute
extern std::uint8_t f_pari;    // 1 = a parity check of the running minute failed
extern std::uint8_t ton;       // 1 = the tone follows the pulses
extern std::uint8_t bios;      // 1 = set the clock at the next clean minute

// Decoded values
extern std::uint8_t mmin;
extern std::uint8_t hhour;
extern std::int8_t dday;
extern std::int8_t mmon;
extern std::int16_t yyear;
extern std::uint8_t hour;  // shown by the running clock
extern std::uint8_t min;
extern date ys;
extern time ts;

// Statistics
extern float zae_min;
extern float g_h;
extern float g_min;
extern float g_fehler;
extern float zae_fehler;

// Sets every global to zero, as at program start (a test runs the program many times).
void globals_zero();

// The program.
void main();

}  // namespace sigzeit
