# Instructions no build of the module may contain, as objdump -d prints them (a tab before the
# mnemonic, a space or the line's end after it). Included by the module checks.
# Fused multiply-adds round once where the drawing rules round twice.
set(CORVANTILE_FUSED_PATTERN "\t(vf(n?m(add|sub)|maddsub|msubadd)[0-9]*[ps][sd])[ \n]")
# x87 arithmetic follows whatever precision the host left set (32-bit builds use SSE2).
set(CORVANTILE_X87_PATTERN
  "\t(f(i?(add|sub|subr|mul|div|divr)p?|sqrt|prem1?|rndint|scale|sin|cos|sincos|ptan|patan|2xm1|yl2xp?1?|istp?|isttp|ild)[lsqt]?)[ \n]")
