// The program's globals, and their zero state at program start.
#include "control/globals.h"

#include <cstring>

namespace sigzeit {

// Defines the storage that the settings, receiver, decoding and statistics code share, and gives
// it one common reset. The stages pass their results to each other through these variables, so a
// value left from an earlier run would reach the next one. Helper state private to other source
// files is not covered here; auslesen and decodierung set theirs up themselves.
std::uint8_t co;
std::int8_t pi;
std::uint8_t low_m;
std::uint8_t high_m;
std::int16_t handle;
Stream* stream;
std::int16_t stelle;
std::int16_t stelle_co;
std::int16_t stelle_pi;
std::string g;
std::string p;
std::string drive;
std::string dire;
std::string file;
std::string ext;

std::int16_t adr;
std::int16_t ab;
std::int16_t status;
std::uint8_t pin_byte;

std::uint8_t anzeige;
std::int16_t p_zaehl;
std::int16_t n_zaehl;
std::uint8_t impuls;
std::uint8_t low_down;
std::uint8_t low_up;
std::uint8_t high_down;
std::uint8_t high_up;

std::uint8_t z_bit;
std::uint8_t zeit[65];
std::uint8_t i_fehler;
std::uint8_t f_pari;
std::uint8_t ton;
std::uint8_t bios;

std::uint8_t mmin;
std::uint8_t hhour;
std::int8_t dday;
std::int8_t mmon;
std::int16_t yyear;
std::uint8_t hour;
std::uint8_t min;
date ys;
time ts;

float zae_min;
float g_h;
float g_min;
float g_fehler;
float zae_fehler;

// A global added above needs its line here too, or a repeated run starts with the old value.
void globals_zero() {
  co = 0;
  pi = 0;
  low_m = high_m = 0;
  handle = 0;
  // Only drops the pointer and closes nothing; the settings functions fclose the stream before
  // they return.
  stream = nullptr;
  stelle = stelle_co = stelle_pi = 0;
  g.clear();
  p.clear();
  drive.clear();
  dire.clear();
  file.clear();
  ext.clear();
  adr = ab = status = 0;
  pin_byte = 0;
  anzeige = 0;
  p_zaehl = n_zaehl = 0;
  impuls = 0;
  low_down = low_up = high_down = high_up = 0;
  z_bit = 0;
  std::memset(zeit, 0, sizeof zeit);
  i_fehler = f_pari = ton = bios = 0;
  mmin = hhour = 0;
  dday = mmon = 0;
  yyear = 0;
  hour = min = 0;
  ys = {};
  ts = {};
  zae_min = g_h = g_min = g_fehler = zae_fehler = 0.0F;
}

}  // namespace sigzeit
