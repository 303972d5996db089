// The program's functions, file by file. All work on the globals of globals.h.
#pragma once

#include <cstdint>

#include "control/globals.h"

namespace sigzeit {

// control/settings_file.cpp: SIGZEIT.INI beside the program
std::uint8_t auslesen();  // 0 settings read, 1 failure (message shown, key pressed)
void schreiben();         // the port and line digits in place
void schreiben1();        // the two window centres, the file's last two bytes

// control/main.cpp
void schluss();  // the closing screen

// receiver/receiver_port.cpp: the COM port, its UART and the selected line
void port_suchen();      // adr from the BIOS table for co
void uart_einstellen();  // programs the UART at adr, sets ab and status
void port_fehler();      // the error screen of a failed UART check; moves co on, waits a key
void pin_waehlen();      // pin_byte from pi
bool pin_lesen();        // true while the selected line is active

// receiver/tick_rules.cpp: the pulse windows, shared by the stages
void low_grenzen();   // low_down, low_up from low_m (8-bit, modulo 256)
void high_grenzen();  // high_down, high_up from high_m
bool im_low_fenster(std::int16_t laenge);  // both bounds inclusive, negative fits nothing
bool im_high_fenster(std::int16_t laenge);

// How a stage was left.
enum class Ausgang : std::uint8_t { weiter, ende };  // on to the next stage / the closing screen

// stages/selection_page.cpp, stages/calibration_page.cpp, stages/search_page.cpp
Ausgang auswahl();
Ausgang kalibrierung();
Ausgang suche();

// decoding/decoding_loop.cpp: the decoding stage, left only by ESC
void decodierung();
void bios_speichern();
// decoding/decoding_page.cpp
void decodier_seite();  // draws the page, ends in its resting state
void uhr();
void loeschen();
void statistik(std::uint8_t fehlimpulse);  // the statistics line (row 23)
// decoding/live_fields.cpp
void anzeigen();
// decoding/minute_evaluation.cpp
void auswertung(std::uint8_t* wert);

}  // namespace sigzeit
