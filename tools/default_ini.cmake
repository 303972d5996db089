# Writes the default settings file: CO=1, PI=0 with CR LF line ends, then the raw
# window centres 100 and 200. A file that is already there is never touched.
if(EXISTS "${OUT}")
  return()
endif()
string(ASCII 100 200 centres)
file(WRITE "${OUT}" "CO=1\r\nPI=0\r\n${centres}")
