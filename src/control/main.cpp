// The program's spine: statistics, the settings file, the four stages in their fixed order
// and the closing screen that every run ends on.
#include "control/program.h"

namespace sigzeit {

void main() {
  zae_fehler = 0;
  g_fehler = 0;
  g_h = 0;
  g_min = 0;
  zae_min = 0;

  const std::uint8_t i = auslesen();
  if (i == 0 && auswahl() == Ausgang::weiter && kalibrierung() == Ausgang::weiter &&
      suche() == Ausgang::weiter) {
    decodierung();
  }
  schluss();
}

// The credit lands on row 18 and 21; the last six line breaks scroll the screen up by six rows,
// so its lines end on rows 12 and 15 and the cursor waits at the start of row 25.
void schluss() {
  textcolor(7);
  textbackground(0);
  window(1, 1, 80, 25);
  clrscr();
  cprintf("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  cprintf("                     SIGZEIT - DCF77-Zeitzeichen-Anzeige  ");
  textcolor(15);
  cprintf("Dezember 2026");
  textcolor(7);
  cprintf("\r\n\r\n\r\n                 Empfang, Decodierung und Uhrzeit aus dem Zeitzeichen");
  cprintf("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n");
  _setcursortype(2);
}

}  // namespace sigzeit
