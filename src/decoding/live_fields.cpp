// The live cells of the decoding page: each telegram field as soon as its last second has
// arrived, and the three parity verdicts. Knows only the globals and the console services.
#include "control/program.h"

namespace sigzeit {

namespace {

// Sum of the weights of those seconds from `erste` on whose bit is 1.
template <std::size_t n>
std::uint8_t summe(int erste, const std::uint8_t (&gewichte)[n]) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (zeit[erste + static_cast<int>(i)] == 1) s = static_cast<std::uint8_t>(s + gewichte[i]);
  return s;
}

// Even parity: the flag flips at every 1 among the data seconds; the group holds when the
// parity second's bit equals the flag.
bool paritaet_gut(int erste, int paritaet) {
  std::uint8_t flag = 0;
  for (int s = erste; s < paritaet; ++s)
    if (zeit[s] == 1) flag = static_cast<std::uint8_t>(flag ^ 1);
  return zeit[paritaet] == flag;
}

constexpr std::uint8_t minuten_gewichte[] = {1, 2, 4, 8, 10, 20, 40};
constexpr std::uint8_t stunden_gewichte[] = {1, 2, 4, 8, 10, 20};
constexpr std::uint8_t tag_gewichte[] = {1, 2, 4, 8, 10, 20};
constexpr std::uint8_t wochentag_gewichte[] = {1, 2, 4};
constexpr std::uint8_t monat_gewichte[] = {1, 2, 4, 8, 10};
constexpr std::uint8_t jahr_gewichte[] = {1, 2, 4, 8, 10, 20, 40, 80};

constexpr const char* wochentage[] = {"Feh.", "Mon.", "Die.", "Mit.",
                                      "Don.", "Fre.", "Sam.", "Son."};
constexpr const char* monate[] = {"Feh.", "Jan.", "Feb.", "Mär.", "Apr.", "Mai ", "Jun.",
                                  "Jul.", "Aug.", "Sep.", "Okt.", "Nov.", "Dez."};

void zelle(int links, int oben, int rechts, int unten) {
  window(links, oben, rechts, unten);
  textcolor(6);
  textbackground(7);
}

void ja_nein(int sekunde) {
  cprintf("%s", zeit[sekunde] == 0 ? "nein" : "ja");
}

void urteil(int erste, int paritaet) {
  if (paritaet_gut(erste, paritaet)) {
    cprintf("OK");
  } else {
    cprintf("Fehl.");
    g_fehler += 1;
    f_pari = 1;
  }
}

}  // namespace

void anzeigen() {
  switch (z_bit) {
    case 16:
      zelle(8, 4, 13, 4);
      ja_nein(15);
      break;
    case 17:
      zelle(8, 5, 13, 5);
      ja_nein(16);
      break;
    case 18:
      zelle(8, 6, 13, 6);
      ja_nein(17);
      break;
    case 20:
      zelle(8, 7, 13, 7);
      ja_nein(19);
      break;
    case 28: {
      zelle(8, 9, 13, 9);
      const std::uint8_t min1 = summe(21, minuten_gewichte);
      cprintf("%02d", min1);
      mmin = min1;
      break;
    }
    case 29:
      zelle(46, 8, 51, 8);
      urteil(21, 28);
      break;
    case 35: {
      zelle(8, 11, 13, 11);
      const std::uint8_t h = summe(29, stunden_gewichte);
      cprintf("%2d", h);
      hhour = h;
      break;
    }
    case 36:
      zelle(53, 8, 58, 8);
      urteil(29, 35);
      break;
    case 42: {
      zelle(8, 13, 13, 13);
      const std::uint8_t k = summe(36, tag_gewichte);
      cprintf("%2d", k);
      dday = static_cast<std::int8_t>(k);
      break;
    }
    case 45: {
      zelle(3, 15, 13, 15);
      const std::uint8_t w = summe(42, wochentag_gewichte);
      cprintf(" (%1d) %s", w, wochentage[w]);
      if (w == 0) g_fehler += 1;
      break;
    }
    case 50: {
      zelle(3, 17, 13, 17);
      const std::uint8_t m = summe(45, monat_gewichte);
      cprintf("(%02d) ", m);
      if (m <= 12) cprintf("%s", monate[m]);
      mmon = static_cast<std::int8_t>(m);
      break;
    }
    case 58: {
      zelle(72, 15, 76, 15);
      const std::uint8_t j = summe(50, jahr_gewichte);
      cprintf("%02d", j);
      yyear = static_cast<std::int16_t>(2000 + j);
      break;
    }
    case 59:
      zelle(74, 8, 79, 8);
      urteil(36, 58);
      break;
    default:
      return;  // no field ends here: screen, window and colours stay as they are
  }
  window(20, 2, 79, 2);
  textcolor(15);
}

}  // namespace sigzeit
