// The minute-start search: waits for the pause of second 59, sounding the tone for exactly
// the pulses, and ends at the edge that ends that pause, the start of second 0. The window
// centres chosen in the calibration are saved as it begins.
#include "control/program.h"

namespace sigzeit {

namespace {

constexpr std::int16_t minuten_luecke = 1200;  // ticks; the longest ordinary pause is ~900

void such_seite() {
  textbackground(10);
  textcolor(0);
  window(1, 1, 80, 25);
  clrscr();
  cprintf("\r\n");
  cprintf("\r\n           Es sucht jetzt nach der Syncronisations-Pause");
  cprintf("\r\n           in der 59-ten Sekunde.");
  cprintf("\r\n");
  cprintf("\r\n           In der 59-ten Sekunde wird kein Impuls ausgesendet.");
  cprintf("\r\n           Man weis dann, mit dem nächsten Impuls beginnt die");
  cprintf("\r\n           neue Minute.");
  cprintf("\r\n");
  cprintf("\r\n           Dann kann man auch jedem Impuls seine Bedeutung");
  cprintf("\r\n           zuordnen.");
  cprintf("\r\n\n");
  textcolor(15);
  cprintf("\r\n           ALSO BITTE ETWAS WARTEN.");
  cprintf("\r\n           ES DAUERT NICHT LÄNGER ALS EINE MINUTE.");
  cprintf("\r\n");
  cprintf("\r\n           DER TON WIRD JETZT GENAU FÜR DIE IMPULSE AUSGEGEBEN.");
  cprintf("\r\n\r\n");
  textcolor(4);
  cprintf("\r\n  (Return)");
  textcolor(0);
  cprintf(" -Weiter zum nächsten Menue\r\n");
  cprintf("            (nur wenn Sie ungeduldig sein sollten)\r\n");
  textcolor(4);
  cprintf("\r\n     (ESC)");
  textcolor(0);
  cprintf(" -Abbruch des Programm's");
}

}  // namespace

Ausgang suche() {
  such_seite();
  schreiben1();
  p_zaehl = 0;
  n_zaehl = 0;
  anzeige = 0;

  for (;;) {
    if (pin_lesen()) {
      if (anzeige == 1) {
        // Leave at the edge itself: the decoding stage sees it again as the start of second 0.
        if (impuls == 0 && n_zaehl >= minuten_luecke) return Ausgang::weiter;
        anzeige = 0;
        n_zaehl = 0;
      }
      if (impuls == 0) {
        sound(800);
      } else {
        nosound();
      }
      delay(1);
      ++p_zaehl;
    } else {
      if (anzeige == 0) {
        if (impuls == 1 && p_zaehl >= minuten_luecke) return Ausgang::weiter;
        anzeige = 1;
        p_zaehl = 0;
      }
      if (impuls == 1) {
        sound(800);
      } else {
        nosound();
      }
      delay(1);
      ++n_zaehl;
    }
    if (kbhit()) {
      const char taste = static_cast<char>(getch());
      if (taste == 13) return Ausgang::weiter;
      if (taste == 27) {
        nosound();
        return Ausgang::ende;
      }
    }
  }
}

}  // namespace sigzeit
