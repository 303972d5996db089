// The decoding page: the explanatory bit table drawn once, the running clock, the emptying of
// the live cells and the statistics line. Knows only the globals and the console services.
#include <cmath>

#include "control/program.h"

namespace sigzeit {

namespace {

// The diagram, rows 3 to 17: every stroke stands in the column of its second (20 + second).
constexpr const char* tafel[] = {
    " aus Impulsen                     │││ │ ─┬─────│───┬──│────┬─   ──┬──        │",
    "              Reserveantenne──────┘││ │  │     │   │  │    │ ─┬─  │  ──┬─────│",
    "              Zeitumstellung───────┘│ │  │     │   │  │    │  │   │    │     │",
    "              Sommerzeit────────────┘ │  │   Pari- │Pari-  │  │   │    │ Pari-",
    "              Schaltsekunde───────────┘  │   tät   │tät    │  │   │    │ tät ",
    "                                         │         │       │  │   │    │    ",
    "              Zeit-Minuten───────────────┘         │       │  │   │    │    ",
    "                                                   │       │  │   │    │    ",
    "              Zeit-Stunden─────────────────────────┘       │  │   │    │    ",
    "                                                           │  │   │    │    ",
    "              Kalendertag──────────────────────────────────┘  │   │    │    ",
    "                                                              │   │   Jahr  ",
    "              Wochentag───────────────────────────────────────┘   │         ",
    "                                                                  │         ",
    "              Monat───────────────────────────────────────────────┘         ",
};

// The key legend, rows 19 to 21: text, key name (red), explanation.
struct Legende {
  const char* vor;
  const char* taste;
  const char* nach;
};
constexpr Legende legende[] = {
    {"    Bei einer Zeitumstellung und dem Einfügen   ", "(S)", " -Datum stellen"},
    {"    einer Schaltsekunde wird dies 1 Stunde      ", "(T)", " -Ton aus/ein."},
    {"    vorher angekündigt. (siehe oben)          ", "(ESC)", " -Programm beenden."},
};

// The 13 live cells in the order loeschen empties them (left, top, right, bottom).
struct Zelle {
  int links, oben, rechts, unten;
};
constexpr Zelle zellen[] = {
    {8, 4, 13, 4},   {8, 5, 13, 5},   {8, 6, 13, 6},   {8, 7, 13, 7},   {8, 9, 13, 9},
    {8, 11, 13, 11}, {8, 13, 13, 13}, {3, 15, 13, 15}, {3, 17, 13, 17}, {72, 15, 76, 15},
    {46, 8, 51, 8},  {53, 8, 58, 8},  {74, 8, 79, 8},
};

// The three statistics at the cursor, each right after the last digit of the one before.
void statistik_texte(std::uint8_t fehlimpulse) {
  textcolor(2);
  cprintf("    %d", fehlimpulse);
  textcolor(15);
  cprintf("                               %.0f", zae_fehler);
  textcolor(12);
  cprintf("                       %.0f h : %.0f min", g_h, g_min);
}

}  // namespace

void decodier_seite() {
  textbackground(7);
  window(1, 1, 80, 25);
  clrscr();
  textcolor(0);
  cprintf(" DCF77-Zeit");
  textcolor(4);
  cprintf("                DIE ANKOMMENDEN IMPULSE UND IHRE BEDEUTUNG\r\n\r\n");
  textcolor(0);
  for (const char* zeile : tafel) cprintf("%s\r\n", zeile);
  cprintf("                                                     PC=Uhr und\r\n");
  for (const Legende& l : legende) {
    textcolor(0);
    cprintf("%s", l.vor);
    textcolor(4);
    cprintf("%s", l.taste);
    textcolor(0);
    cprintf("%s\r\n", l.nach);
  }
  textcolor(2);
  cprintf("    Fehlimp. in der laufenden Min");
  textcolor(15);
  cprintf("   Min-Decodier-Fehler pro");
  textcolor(12);
  cprintf(" Decodierzeit\r\n");
  statistik_texte(0);
  cprintf("\r\n");
  textcolor(14);
  cprintf("    Das zuletzt zur vollen Minute Decodierte:\r\n");
  window(2, 2, 15, 2);
  textbackground(0);
  clrscr();
  window(20, 2, 78, 2);
  textbackground(0);
  clrscr();
  window(20, 2, 79, 2);
  textcolor(15);
}

void uhr() {
  window(2, 2, 15, 2);
  if (i_fehler == 0) {
    textcolor(14);
    textbackground(0);
    cprintf(" %2d : %02d : %02d", hour, min, z_bit - 1);
  } else {
    textbackground(0);
    clrscr();
  }
  window(20, 2, 79, 2);
  textcolor(15);
}

void loeschen() {
  textbackground(7);
  for (const Zelle& z : zellen) {
    window(z.links, z.oben, z.rechts, z.unten);
    clrscr();
  }
}

void statistik(std::uint8_t fehlimpulse) {
  window(1, 23, 80, 23);
  textbackground(7);
  clrscr();
  g_h = std::floor(zae_min / 60.0F);
  g_min = zae_min - g_h * 60.0F;
  statistik_texte(fehlimpulse);
}

}  // namespace sigzeit
