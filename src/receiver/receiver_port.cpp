// The receiver's COM port: its base address from the BIOS table, the UART programmed to a
// known state with RTS raised (the receiver's power), the error screen of a port that does
// not answer, and the modem-status line that carries the signal.
#include "control/program.h"

namespace sigzeit {

namespace {
// A port without a UART reads 0xFF everywhere, so "data ready" never clears: the drain gives
// up after this many bytes and the check then fails as for any wrong status.
constexpr int drain_limit = 64;
}  // namespace

void port_suchen() {
  // Only a damaged settings file gives a port outside 1-4; such a port does not exist.
  if (co < 1 || co > 4) {
    adr = 0;
    return;
  }
  adr = static_cast<std::int16_t>(peek(0x0040, 2U * (co - 1U)));
}

void uart_einstellen() {
  outportb(adr + 3, 0x80);  // DLAB
  ab = 384;                 // 115200 / 384 = 300 baud
  outport(adr, static_cast<std::uint16_t>(ab));
  outportb(adr + 3, 0x00);
  outportb(adr + 3, 0x03);  // 8 data bits, no parity, 1 stop bit
  for (int n = 0; (inportb(adr + 5) & 0x01) != 0 && n < drain_limit; ++n) inportb(adr);
  outportb(adr + 4, 0x02);  // RTS on, DTR off, OUT2 off
  status = inportb(adr + 5);
}

void port_fehler() {
  textcolor(0);
  textbackground(7);
  window(1, 1, 80, 25);
  clrscr();
  printf("\r\n\n\n\n\n\n\n\n  Irgend etwas stimmt nicht bei der Initialisierung");
  printf("            \r\n\n  des COM-Port:%d -->Status: %X jetzt!", co, status);
  co = static_cast<std::uint8_t>(co + 1);
  if (co == 5) co = 1;
  printf("            \r\n\n  Es wird automatisch auf COM-Port:%d gestellt!", co);
  printf("          \r\n\n\n  WEITER MIT BELIEBIGER TASTE!");
  if (getch() == 0) getch();
}

void pin_waehlen() {
  switch (pi) {
    case 0:
      pin_byte = 0x10;
      break;  // CTS
    case 1:
      pin_byte = 0x20;
      break;  // DSR
    case 2:
      pin_byte = 0x40;
      break;  // RI
    case 3:
      pin_byte = 0x80;
      break;  // DCD
    default:
      break;
  }
}

// A port that does not exist is never read: its line stays inactive.
bool pin_lesen() {
  if (adr == 0) return false;
  return (inportb(adr + 6) & pin_byte) == pin_byte;
}

}  // namespace sigzeit
