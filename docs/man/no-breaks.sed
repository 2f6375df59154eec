# Names stay whole on the page: no hyphenation (the man macros turn it back on at
# every paragraph unless HY is 0), and no line break at a hyphen inside a word (an
# option, a file name): "\-" prints the same hyphen-minus but is no break point.
/^\.nh$/a\
.nr HY 0
/^[.']/!s/-/\\-/g
