// The evaluation of a whole minute telegram at the minute mark: the status line (row 25), the
// decoded hour and minute for the running clock, and the count of faulty minutes.
// Knows only the globals and the console services.
#include "control/program.h"

namespace sigzeit {

namespace {

constexpr const char* wochentage[] = {"  Fehler    ", "  Montag    ", "  Dienstag  ",
                                      "  Mittwoch  ", "  Donnerstag", "  Freitag   ",
                                      "  Samstag   ", "  Sonntag   "};

}  // namespace

void auswertung(std::uint8_t* wert) {
  hour = 0;
  min = 0;
  std::uint8_t ka = 0, mo = 0, ja = 0, wo = 0, par = 0, p_fehler = 0;

  if (z_bit != 59) {
    textbackground(7);
    window(5, 25, 78, 25);
    clrscr();
    textcolor(14);
    textbackground(0);
    window(5, 25, 57, 25);
    clrscr();
    cprintf(" FEHLER! NICHT 59 IMPULSE SONDERN %2d DURCH STÖRUNGEN", z_bit);
    g_fehler += 1;
  } else {
    textcolor(14);
    textbackground(0);
    window(5, 25, 78, 25);
    clrscr();
    gotoxy(1, 1);

    // A group's sum adds the weight of every second whose bit is 1; the parity flag flips at
    // each of them and must equal the group's parity bit.
    auto addiere = [&](std::uint8_t& summe, int sekunde, int gewicht) {
      if (wert[sekunde] == 1) {
        summe = static_cast<std::uint8_t>(summe + gewicht);
        par = static_cast<std::uint8_t>(par ^ 1);
      }
    };

    constexpr int zeit_gewichte[] = {1, 2, 4, 8, 10, 20, 40, 80};
    for (int i = 0; i < 6; ++i) addiere(hour, 29 + i, zeit_gewichte[i]);
    if (wert[35] != par) p_fehler = 1;
    par = 0;
    for (int i = 0; i < 7; ++i) addiere(min, 21 + i, zeit_gewichte[i]);
    if (wert[28] != par) p_fehler = 1;

    if (p_fehler == 0) {
      cprintf(" %2d : %02d ", hour, min);
    } else {
      cprintf(" Fehler ");
      g_fehler += 1;
      min = 0;
      hour = 0;
    }
    cprintf("%s", wert[17] == 1 ? "<--Sommerzeit " : "<--Winterzeit ");

    for (int i = 0; i < 6; ++i) addiere(ka, 36 + i, zeit_gewichte[i]);
    for (int i = 0; i < 5; ++i) addiere(mo, 45 + i, zeit_gewichte[i]);
    for (int i = 0; i < 8; ++i) addiere(ja, 50 + i, zeit_gewichte[i]);
    cprintf("  %2d.%02d.%02d <--Datum  ", ka, mo, ja);
    for (int i = 0; i < 3; ++i) addiere(wo, 42 + i, zeit_gewichte[i]);
    cprintf("%s", wochentage[wo]);
    if (wo == 0) g_fehler += 1;
    cprintf("%s", wert[15] == 1 ? "   Reserveantenne" : "   Orginalantenne");
  }

  if (g_fehler != 0 || i_fehler != 0) {
    zae_fehler += 1;
    g_fehler = 0;
  }
}

}  // namespace sigzeit
