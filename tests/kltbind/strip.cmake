# Copies the Java source IN to OUT without the lines tagged "member:MEMBER".
file(READ ${IN} text)
string(REGEX REPLACE "[^\n]*member:${MEMBER}( [^\n]*)?\n" "" text "${text}")
file(WRITE ${OUT} "${text}")
