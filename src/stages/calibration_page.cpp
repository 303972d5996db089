// The calibration page: every phase length of the line as it ends, marked when it fits the
// Low or the High window; the arrow keys move the window centres. Learns which line state is
// the pulse.
#include "control/program.h"

namespace sigzeit {

namespace {

// Draws header, instructions and measurement column in that order and leaves the column's window
// and colours active, because phase_zeigen prints without setting either.
void kalibrier_seite() {
  textcolor(15);
  textbackground(12);
  window(1, 1, 80, 3);
  clrscr();
  cprintf("  \r      ********************************************************************");
  cprintf("\r\n      * MAN KANN HIER DIE IMPULS-LÄNGEN-BEREICHE FÜR DAS PRG. EINSTELLEN *");
  cprintf("\r\n      ********************************************************************");

  textbackground(10);
  window(1, 4, 80, 25);
  clrscr();
  // The bounds are derived from the centres, so both pairs must be computed before the value lines
  // below print them.
  low_grenzen();
  high_grenzen();
  textcolor(0);
  cprintf("  \r\n Die Antenne sollte nach Frankfurt ausgerichtet sein.");
  cprintf("  \r\n Es sollten keine elektrischen Störfelder vorhanden sein.");
  textcolor(15);
  cprintf("\r\n ------------------------------------------------------->");
  cprintf("  \r\n Ankommende Impulse und Pausen in Millisekunden\r\n");
  textcolor(0);
  cprintf("  \r\n Man muß einstellen je nach PC-Typ (langsamer oder ");
  cprintf("  \r\n schneller PC). Es wird mit Low-OK oder High-OK");
  cprintf("  \r\n angezeigt welcher Impuls im Bereich liegt. Die Pausen");
  cprintf("  \r\n liegen in der Regel so bei ca. 800msec.");
  textcolor(15);
  cprintf("  \r\n                          jetzt von normal bis");
  textcolor(0);
  cprintf("  \r\n  Low-Impuls (normal 100ms) -->");
  textcolor(15);
  // This lands on screen row 15 from column 33, and the High values on row 19. wert_zeile
  // overwrites them at these fixed places, so adding or removing a text line above means changing
  // its coordinates too.
  cprintf(" %3d (%3d)  %3d   ", low_down, low_m, low_up);
  textcolor(0);
  cprintf("  \r\n                            --> mit ");
  textcolor(4);
  cprintf("%c", 24);
  textcolor(0);
  cprintf(" und ");
  textcolor(4);
  cprintf("%c", 25);
  textcolor(0);
  cprintf(" einstellen");
  cprintf("  \r\n");
  textcolor(15);
  cprintf("  \r\n                          jetzt von normal bis");
  textcolor(0);
  cprintf("  \r\n High-Impuls (normal 200ms) -->");
  textcolor(15);
  cprintf(" %3d (%3d)  %3d   ", high_down, high_m, high_up);
  textcolor(0);
  cprintf("  \r\n                            --> mit ");
  textcolor(4);
  cprintf("%c", 26);
  textcolor(0);
  cprintf(" und ");
  textcolor(4);
  cprintf("%c", 27);
  textcolor(0);
  cprintf(" einstellen");
  cprintf("  \r\n ");
  textcolor(4);
  cprintf("  \r\n (Return)");
  textcolor(0);
  cprintf(" -Start der Decodierung, wenn Low- und High-");
  cprintf("  \r\n                                  Impulse OK sind.");
  textcolor(4);
  cprintf("  \r\n    (ESC)");
  textcolor(0);
  cprintf(" -Programm beenden.");

  textbackground(3);
  window(60, 4, 80, 25);
  clrscr();
  textcolor(1);
  window(60, 5, 80, 25);
}

// The measurement column: both windows tested on their own, so one length may get both marks.
// A fitting phase tells the polarity: impuls becomes 0 when an active phase fitted, 1 when an
// inactive one did.
void phase_zeigen(std::int16_t laenge, std::uint8_t pulszustand) {
  // The bounds are 8-bit, so none exceeds 255 and an ordinary pause of about 800 ticks fits
  // neither window. A length that fits neither leaves impuls as it was.
  if (im_low_fenster(laenge)) {
    impuls = pulszustand;
    cprintf("  Low-OK");
  }
  // With centres 100 and 150 the windows are 70-130 and 120-180, so a length of 125 gets both
  // marks.
  if (im_high_fenster(laenge)) {
    impuls = pulszustand;
    cprintf(" High-OK");
  }
  cprintf(" %d\r\n", laenge);
}

// Redraws the value line of the window that moved and empties the measurement column.
void wert_zeile(int zeile, std::uint8_t unten, std::uint8_t mitte, std::uint8_t oben) {
  textbackground(10);
  textcolor(15);
  window(33, zeile, 55, zeile);
  cprintf("%3d (%3d)  %3d   ", unten, mitte, oben);
  textbackground(3);
  textcolor(1);
  // Later lengths must print in the column again. It is emptied because its marks were judged
  // against the old bounds.
  window(60, 5, 80, 25);
  clrscr();
}

void pfeil(std::uint8_t scan) {
  switch (scan) {
    case 72:
      low_m = static_cast<std::uint8_t>(low_m + 5);
      // The limits keep the derived bounds inside 8 bits: 35 - 30 = 5 at the low end here, and 225
      // + 30 = 255 for the High centre.
      if (low_m >= 150) low_m = 150;
      break;
    case 80:
      low_m = static_cast<std::uint8_t>(low_m - 5);
      if (low_m <= 35) low_m = 35;
      break;
    case 77:
      high_m = static_cast<std::uint8_t>(high_m + 5);
      if (high_m >= 225) high_m = 225;
      break;
    case 75:
      high_m = static_cast<std::uint8_t>(high_m - 5);
      if (high_m <= 100) high_m = 100;
      break;
    default:
      return;
  }
  if (scan == 72 || scan == 80) {
    low_grenzen();
    wert_zeile(15, low_down, low_m, low_up);
  } else {
    high_grenzen();
    wert_zeile(19, high_down, high_m, high_up);
  }
}

}  // namespace

// Each pass samples the line once and counts one tick of about a millisecond. A length is printed
// at the edge that ends its phase: after 100 active passes, the first inactive one shows 100. The
// counters and anzeige are taken over as they stand, so the first length may cover only part of a
// phase.
Ausgang kalibrierung() {
  kalibrier_seite();
  for (;;) {
    if (pin_lesen()) {
      // anzeige is 1 while an inactive phase is being counted, so this holds only on the first
      // active pass after it.
      if (anzeige == 1) {
        phase_zeigen(n_zaehl, 1);
        anzeige = 0;
        n_zaehl = 0;
      }
      sound(800);
      delay(1);
      ++p_zaehl;
    } else {
      if (anzeige == 0) {
        phase_zeigen(p_zaehl, 0);
        anzeige = 1;
        p_zaehl = 0;
      }
      nosound();
      delay(1);
      ++n_zaehl;
    }
    // Polling first keeps getch from waiting for a key, which would stop the tick count.
    if (kbhit()) {
      const auto taste = static_cast<std::uint8_t>(getch());
      if (taste == 13) {
        // The last pass may have left the tone on.
        nosound();
        return Ausgang::weiter;
      }
      if (taste == 27) {
        nosound();
        return Ausgang::ende;
      }
      // An extended key arrives as 0 followed by its scan code, so the second getch belongs to the
      // same key press.
      if (taste == 0) pfeil(static_cast<std::uint8_t>(getch()));
    }
  }
}

}  // namespace sigzeit
