// The selection page: which COM port and line the receiver is on, where that line is on the
// connector, and the tone following the line so the user hears the pulses. The arrow keys
// choose port and line and store them at once.
#include "control/program.h"

namespace sigzeit {

namespace {

// Where the page is (re)built from.
enum class Einstieg : std::uint8_t { oben, port, schleife };

void banner() {
  _setcursortype(0);
  textcolor(15);
  textbackground(12);
  window(1, 1, 80, 3);
  clrscr();
  cprintf("  \r       ******************************************************************");
  cprintf("\r\n       *                SIGZEIT-ZEITZEICHEN-ANZEIGEWERKZEUG             *");
  cprintf("\r\n       ******************************************************************");
}

void anschluss_hinweise() {
  textbackground(7);
  window(1, 4, 80, 17);
  clrscr();
  textcolor(4);
  cprintf("  \r\n  DCF77-SIGNAL-SUCHE AM COM-PORT ");
  textcolor(14);
  cprintf("%d", co);
  textcolor(4);
  cprintf(" MIT DEM ANSCHLUSS");
  textcolor(1);
  switch (pi) {
    case 0:
      cprintf(" CTS");
      cprintf(" (Stift 8 am Port)");
      break;
    case 1:
      cprintf(" DSR");
      cprintf(" (Stift 6 am Port)");
      break;
    case 2:
      cprintf(" RI ");
      cprintf(" (Stift 9 am Port)");
      break;
    case 3:
      cprintf(" DCD");
      cprintf(" (Stift 1 am Port)");
      break;
    default:
      break;
  }
  textcolor(4);
  cprintf("  \r\n  ========================================================================");
  textcolor(0);
  cprintf("  \r\n  Die ");
  textcolor(1);
  cprintf("Stift-Eingangs-Port-Nummer");
  textcolor(0);
  cprintf(" ist fuer einen 9-polige Buchse/Stecker.");
  cprintf("  \r\n  Es ist ganz klein aufgedruckt auf der Buchse oder dem Stecker.");
  cprintf("  \r\n  Hier sind alle Eingänge vom COM-Port einstellbar und 4Stck COM-Port-Nummern");
}

void kein_port() {
  textbackground(7);
  window(1, 4, 80, 17);
  clrscr();
  textcolor(12);
  cprintf("\r\n\n  Der COM-Port ");
  textcolor(0);
  cprintf("%d", co);
  textcolor(12);
  cprintf("  existiert nicht bei Ihrem PC !!!");
}

void tasten_und_hinweise() {
  textcolor(4);
  cprintf("\r\n\n  Dieses DOS-Programm läuft vielleicht auch unter WINDOWS? ");
  cprintf("  \r\n  Ich kann hierfür aber keine Garantie übernehmen!");
  textcolor(1);
  cprintf("\r\n\n  (%c %c) ", 27, 26);
  textcolor(0);
  cprintf("Den Anschluß-Stift wählen");
  textcolor(14);
  cprintf("  \r\n  (%c %c) ", 24, 25);
  textcolor(0);
  cprintf("COM-Port Nummer ändern");
  textcolor(4);
  cprintf("    (RETURN) ");
  textcolor(0);
  cprintf("Start, nur wenn Impulstöne oder");
  textcolor(4);
  cprintf("  \r\n  (ESC) ");
  textcolor(0);
  cprintf("Programm beenden      ");
  cprintf("                    Tonpausen zu hören sind.");

  textbackground(10);
  window(1, 18, 80, 25);
  clrscr();
  textcolor(0);
  cprintf("\r\n  Es muß ein DCF-77.5KHZ-Signal anliegen! Hier kommt jede Sekunde ein");
  cprintf("\r\n  Impuls von 100ms (70ms-130ms)[Low] oder 200ms (170ms-230ms)[High].");
  cprintf("\r\n  Im PC-Lautsprecher müssen also jetzt jede sec. Impulstöne zu hören sein.");
  cprintf("\r\n  Es geht auch, wenn man fast einen Dauerton mit kurzen Pausen hört.");
  cprintf("\r\n  Mit Return kann man zum Einstellen der Impuls-Grenzen gehen.");
  cprintf("\r\n  ");
}

// From the port look-up on. False when the port's UART failed its check: the error screen has
// been shown, co moved on, and the page must be built again from the look-up.
bool port_seite() {
  port_suchen();
  if (adr == 0) {
    kein_port();
  } else {
    uart_einstellen();
    if (status != 0x60) {
      port_fehler();
      return false;
    }
    anschluss_hinweise();
  }
  tasten_und_hinweise();
  p_zaehl = 0;
  n_zaehl = 0;
  anzeige = 0;
  pin_waehlen();
  return true;
}

// Arrow keys: up/down the port, left/right the line, within their limits.
bool pfeil(std::uint8_t scan) {
  switch (scan) {
    case 72:
      co = static_cast<std::uint8_t>(co + 1);
      if (co >= 5) co = 4;
      return true;
    case 80:
      co = static_cast<std::uint8_t>(co - 1);
      if (co == 0) co = 1;
      return true;
    case 75:
      pi = static_cast<std::int8_t>(pi - 1);
      if (pi <= 0) pi = 0;
      return true;
    case 77:
      pi = static_cast<std::int8_t>(pi + 1);
      if (pi >= 3) pi = 3;
      return true;
    default:
      return false;
  }
}

}  // namespace

Ausgang auswahl() {
  Einstieg einstieg = Einstieg::oben;
  for (;;) {
    if (einstieg == Einstieg::oben) banner();
    if (einstieg != Einstieg::schleife && !port_seite()) {
      einstieg = Einstieg::port;
      continue;
    }
    // The tone follows the line: nothing is counted here.
    do {
      if (pin_lesen()) {
        sound(800);
        delay(1);
        anzeige = 0;
      } else {
        nosound();
        delay(1);
        anzeige = 1;
      }
    } while (kbhit() == 0);

    const auto i = static_cast<std::uint8_t>(getch());
    if (i == 13) return Ausgang::weiter;
    if (i == 27) {
      nosound();
      return Ausgang::ende;
    }
    if (i == 0) {
      if (pfeil(static_cast<std::uint8_t>(getch()))) {
        nosound();
        schreiben();
        einstieg = Einstieg::port;
      } else {
        einstieg = Einstieg::schleife;
      }
      continue;
    }
    einstieg = Einstieg::oben;
  }
}

}  // namespace sigzeit
