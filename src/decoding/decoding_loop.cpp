// The decoding stage: samples the receiver line tick by tick, turns each pulse into a bit of
// the running minute, closes every minute at its mark and sets the PC clock on request.
// Left only by ESC. Knows only the globals, the receiver's tick rules and the PC services.
#include "control/program.h"

namespace sigzeit {

namespace {

constexpr std::int16_t minutenluecke = 1200;  // a pause of this many ticks or more
constexpr std::uint8_t letzte_sekunde = 58;   // the last second with a cell and a bit
constexpr unsigned ton_hz = 800;

// The clock refused to be set and says so in the note's place; S must clear it first.
bool stell_fehler_sichtbar = false;

void hinweis_fenster() {
  textbackground(7);
  textcolor(4);
  window(70, 18, 79, 20);
}

void ruhezustand() {
  window(20, 2, 79, 2);
  textcolor(15);
}

// The cell of the second just received, if it still has one; then on to the next second.
void zelle(std::uint8_t hintergrund, const char* text, std::uint8_t bit) {
  if (z_bit <= letzte_sekunde) {
    gotoxy(z_bit + 1, 1);
    textbackground(hintergrund);
    cprintf("%s", text);
    zeit[z_bit] = bit;
  }
  ++z_bit;
}

// The edge that ends a minute gap: the start of second 0 of the next minute.
void minutenmarke() {
  if (bios == 1 && f_pari == 0 && i_fehler == 0 && z_bit == 59) {
    bios_speichern();
    if (bios == 1) {  // still armed: the clock was set (a refusal ends the arming itself)
      bios = 0;
      hinweis_fenster();
      clrscr();
    }
  }
  auswertung(zeit);
  zae_min += 1;
  statistik(0);
  loeschen();
  window(20, 2, 78, 2);
  textbackground(0);
  clrscr();
  ruhezustand();
  f_pari = 0;
  i_fehler = 0;
  anzeige = impuls;
  n_zaehl = 0;
  p_zaehl = 0;
  z_bit = 0;
}

}  // namespace

void bios_speichern() {
  ts.ti_hour = hhour;
  ts.ti_min = mmin;
  ts.ti_sec = 0;
  ts.ti_hund = 0;
  bool gestellt = settime(&ts);
  ys.da_day = dday;
  ys.da_mon = mmon;
  ys.da_year = yyear;
  if (gestellt) gestellt = setdate(&ys);
  if (!gestellt) {
    // Without the right to set the clock the note says so, and the arming ends.
    bios = 0;
    hinweis_fenster();
    clrscr();
    cprintf("Uhr nicht\r\ngestellt\r\n(Rechte)");
    stell_fehler_sichtbar = true;
  }
}

void decodierung() {
  nosound();
  decodier_seite();
  ton = 1;
  p_zaehl = 0;
  n_zaehl = 0;
  z_bit = 0;
  i_fehler = 0;
  min = 0;
  hour = 0;
  bios = 0;
  f_pari = 0;
  stell_fehler_sichtbar = false;

  // anzeige: 0 active, 1 inactive; the pulse state is the one whose value equals impuls.
  const std::uint8_t pausenzustand = impuls == 0 ? 1 : 0;
  std::int16_t& puls_zaehler = impuls == 0 ? p_zaehl : n_zaehl;
  std::int16_t& pausen_zaehler = impuls == 0 ? n_zaehl : p_zaehl;

  for (;;) {
    const bool aktiv = pin_lesen();
    const std::uint8_t zustand = aktiv ? 0 : 1;
    if (zustand != anzeige) {
      if (zustand == impuls) {  // a pulse begins, a pause has ended
        if (ton == 1) sound(ton_hz);
        if (pausen_zaehler >= minutenluecke) {
          minutenmarke();
          continue;  // the pulse of second 0 is timed from here
        }
        anzeige = impuls;
        pausen_zaehler = 0;
      } else {  // a pulse has ended
        nosound();
        if (im_low_fenster(puls_zaehler)) {
          zelle(1, "L", 0);
        } else if (im_high_fenster(puls_zaehler)) {
          zelle(4, "H", 1);
        } else {
          ++i_fehler;
          statistik(i_fehler);
        }
        anzeigen();
        uhr();
        anzeige = pausenzustand;
        puls_zaehler = 0;
      }
    }
    delay(1);
    if (aktiv) {
      ++p_zaehl;
    } else {
      ++n_zaehl;
    }
    if (kbhit()) {
      // One byte per pass: the 0 of an extended key matches nothing, its scan code comes next.
      switch (getch()) {
        case 27:
          nosound();
          return;
        case 'S':
        case 's':
          bios = 1;
          hinweis_fenster();
          if (stell_fehler_sichtbar) {
            clrscr();
            stell_fehler_sichtbar = false;
          }
          cprintf("Stelle\r\ngleich\r\nein");
          ruhezustand();
          break;
        case 'T':
        case 't':
          ton = ton == 1 ? 0 : 1;
          break;
        default:
          break;
      }
    }
  }
}

}  // namespace sigzeit
