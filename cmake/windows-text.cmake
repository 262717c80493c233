# Writes INPUT to OUTPUT as plain text with CR LF line ends; with GROFF set, INPUT is a manual
# page and is rendered first, without hyphenation and without the overstrikes a terminal turns
# into bold and underline. Rendered as UTF-8, so that the letters of its examples stay as they
# are, with the list bullets made ASCII: `type` in a console's OEM code page would show each as
# three other characters.
if(DEFINED GROFF)
  execute_process(COMMAND "${GROFF}" -man -rHY=0 -Tutf8 -P-c -P-b -P-u "${INPUT}"
    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "•" "*" text "${text}")
else()
  file(READ "${INPUT}" text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
