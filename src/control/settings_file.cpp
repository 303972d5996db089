// SIGZEIT.INI beside the program: "CO=" and "PI=" each followed by one digit anywhere in the
// file, and the two window centres as the file's last two raw bytes. Read once, written in
// place; the file is never created and never changes its length.
#include <cstdint>
#include <cstring>
#include <span>

#include "control/program.h"

namespace sigzeit {

namespace {

char lese_puffer[1];  // one byte per read; a read at the end leaves it as it was

// Reads counted beside the 16-bit stelle: in a file longer than stelle can count, a key found
// beyond that point has no position that could be written back safely.
long lesungen = 0;

void lesen() {
  _read(handle, lese_puffer, 1);
  ++stelle;
  ++lesungen;
}

std::int16_t position() { return lesungen < INT16_MAX ? stelle : 0; }

bool oeffnen() {
  handle = p.empty() ? -1 : static_cast<std::int16_t>(open(g, o_rdwr | o_binary));
  if (handle == -1) return false;
  stream = fdopen(handle, "r+");
  return true;
}

// One byte at offset, only if the file reaches that far: a file that has become shorter
// while the program ran is never lengthened.
void schreibe_an(long offset, int woher, std::uint8_t wert) {
  if (fseek(stream, offset, woher) != 0 || eof(handle) == 1) return;
  _write(handle, &wert, 1);
}

}  // namespace

std::uint8_t auslesen() {
  char fenster[4] = {0, 0, 0, 0};  // the last three bytes read
  char co_muster[4] = "CO=";
  char pi_muster[4] = "PI=";
  std::uint8_t schluessel = 0;
  std::uint8_t ergebnis = 0;

  lese_puffer[0] = 0;
  lesungen = 0;
  stelle = 1;
  p = searchpath("sigzeit.exe");
  fnsplit(p, drive, dire, file, ext);
  ext = "ini";
  fnmerge(g, drive, dire, file, ext);

  if (!oeffnen()) {
    clrscr();
    printf("\r\n\r\n\r\n\r\n\r\n            Datei \"SIGZEIT.INI\" nicht vorhanden!!!");
    printf("\r\n\r\n            MIT BELIEBIGER TASTE BEENDEN !");
    getch();
    return 1;
  }

  for (char& byte : std::span(fenster, 3)) {
    lesen();
    byte = lese_puffer[0];
  }
  bool vergleichen = fenster[2] == '=';
  for (;;) {
    if (vergleichen) {
      if (std::memcmp(fenster, co_muster, 3) == 0) {
        ++schluessel;
        std::memcpy(co_muster, "000", 3);
        stelle_co = position();
        lesen();
        co = static_cast<std::uint8_t>(lese_puffer[0] - 48);
      } else if (std::memcmp(fenster, pi_muster, 3) == 0) {
        ++schluessel;
        std::memcpy(pi_muster, "000", 3);
        stelle_pi = position();
        lesen();
        pi = static_cast<std::int8_t>(lese_puffer[0] - 48);
      }
    }
    fenster[0] = fenster[1];
    fenster[1] = fenster[2];
    lesen();
    fenster[2] = lese_puffer[0];
    if (eof(handle) == 1) {
      clrscr();
      printf("\r\n\r\n\r\n\r\n       Fehler der Datei \"sigzeit.ini\" !!!");
      printf("\r\n       Es sind nicht alle Daten gespeichert !");
      printf("\r\n\r\n       MIT BELIEBIGER TASTE BEENDEN !");
      getch();
      ergebnis = 1;
      break;
    }
    if (schluessel == 2) break;
    vergleichen = fenster[2] == '=';
  }

  fseek(stream, -2, 2);
  _read(handle, &low_m, 1);
  _read(handle, &high_m, 1);
  fclose(stream);
  return ergebnis;
}

void schreiben() {
  if (!oeffnen()) return;
  schreibe_an(stelle_co - 1, 0, static_cast<std::uint8_t>(co + 48));
  schreibe_an(stelle_pi - 1, 0, static_cast<std::uint8_t>(pi + 48));
  fclose(stream);
}

void schreiben1() {
  if (!oeffnen()) return;
  if (fseek(stream, -2, 2) == 0) {
    _write(handle, &low_m, 1);
    _write(handle, &high_m, 1);
  }
  fclose(stream);
}

}  // namespace sigzeit
