#!/usr/bin/env bash
# Prints the most frequent kanji of the Japanese message catalogues installed
# under /usr/share/locale/ja (translations of Debian's programs), most
# frequent first, in lines of 50. The detector's kanji ranks (CodePageDetect.cpp)
# were made with it; the manual pages that the accuracy corpus is made of are
# deliberately not used, so that the measurement stays fair.
#
#   tools/detect-corpus/kanji-ranks.sh [COUNT]     (default 800)
set -euo pipefail
COUNT="${1:-800}"
perl -CSD -MEncode -e '
my ($count) = @ARGV;
my %c;
for my $f (sort glob("/usr/share/locale/ja/LC_MESSAGES/*.mo")) {
    open(my $h, "<:raw", $f) or next;
    local $/; my $t = decode("UTF-8", <$h>);
    $c{$1}++ while $t =~ /([\x{4E00}-\x{9FFF}])/g;
}
my @k = (sort { $c{$b} <=> $c{$a} || $a cmp $b } keys %c)[0 .. $count - 1];
@k = grep { defined } @k;
for (my $i = 0; $i < @k; $i += 50) { print "    u\"", join("", @k[$i .. ($i + 49 < $#k ? $i + 49 : $#k)]), "\"\n"; }
' "$COUNT"
