#!/usr/bin/env bash
# Builds the labelled corpus that detect_accuracy measures code-page
# detection on: real Japanese text from the Japanese manual pages (Debian
# package manpages-ja), converted with iconv into every supported encoding.
#
#   tools/detect-corpus/make-corpus.sh [OUTPUT_DIR]     (default: build/detect-corpus)
#
# Layout: OUTPUT_DIR/<encoding>/<size class>/<n>.txt, where <encoding> is one
# of sjis eucjp iso2022jp utf8 utf8bom utf16le utf16lebom utf16be utf16bebom,
# plus sjis-halfwidth and sjis-necibm (Shift_JIS only) and ascii (plain ASCII
# words and lines, right with any ASCII-compatible answer), and <size class> one of
# word (a single word, 4-12 bytes in Shift_JIS), line, lines (1-3 lines),
# 2-20KB, large, mostly-ASCII. The text is the same in every encoding; a piece
# that iconv cannot convert into an encoding is left out of that encoding.
# OUTPUT_DIR/hard holds the hard cases that hard-cases.pl makes.
# Deterministic: the same package gives the same corpus.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
OUT="${1:-$ROOT/build/detect-corpus}"
MANDIR=/usr/share/man/ja

if ! dpkg-query -W -f='${Status}' manpages-ja 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends manpages-ja
fi

STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT

# 1. Text pieces in UTF-8, one file each, under $STAGE/<group>/<class>/.
find "$MANDIR" -type f -name '*.gz' | LC_ALL=C sort >"$STAGE/pages.lst"
find /usr/include -maxdepth 1 -type f -name '*.h' | LC_ALL=C sort >"$STAGE/headers.lst"

perl -CSD -MUnicode::Normalize -e '
use strict; use warnings;
my ($stage) = @ARGV;
srand(20240611);

# Manual pages to plain text: drop requests and comments, remove font and
# spacing escapes, keep the words.
sub clean {
    my ($l) = @_;
    return undef if $l =~ /^[.\x27]/;
    $l =~ s/\\f(\[[^\]]*\]|\(..|.)//g;
    $l =~ s/\\\*(\(..|\[[^\]]*\]|.)//g;
    $l =~ s/\\\((em|en)/\x{2014}/g;
    $l =~ s/\\\(..//g;
    $l =~ s/\\-/-/g;
    $l =~ s/\\e/\\/g;
    $l =~ s/\\[ ~0]/ /g;
    $l =~ s/\\[,\/&|^%:]//g;
    $l =~ s/\\.//g;
    $l =~ s/\s+$//;
    return $l;
}
my @pages;
open(my $lst, "<", "$stage/pages.lst") or die;
while (my $f = <$lst>) {
    chomp $f;
    open(my $z, "-|", "gzip", "-dc", $f) or die;
    binmode($z, ":encoding(UTF-8)");
    my @lines;
    while (my $l = <$z>) { chomp $l; my $c = clean($l); push @lines, $c if defined $c && $c ne ""; }
    close $z;
    push @pages, \@lines if @lines;
}
# Characters that one of the legacy encodings cannot carry are taken out, so
# that every piece exists in every encoding.
my %chars;
for my $p (@pages) { for my $l (@$p) { $chars{$_} = 1 for grep { ord($_) > 0x7F } split //, $l; } }
my @distinct = sort keys %chars;
open(my $cf, ">", "$stage/chars.txt") or die; print $cf map { "$_\n" } @distinct; close $cf;
my %bad;
for my $enc ("CP932", "EUC-JP", "ISO-2022-JP") {
    open(my $rt, "-|", "sh", "-c", "iconv -c -f UTF-8 -t $enc \"$stage/chars.txt\" | iconv -f $enc -t UTF-8") or die;
    binmode($rt, ":encoding(UTF-8)");
    my @back = map { chomp; $_ } <$rt>;
    close $rt;
    for my $i (0 .. $#distinct) { $bad{$distinct[$i]} = 1 if !defined $back[$i] || $back[$i] ne $distinct[$i]; }
}
if (%bad) {
    my $class = "[" . join("", map { sprintf("\\x{%X}", ord) } keys %bad) . "]";
    my $re = qr/$class/;
    for my $p (@pages) { s/$re//g for @$p; }
}
my $jp = qr/[\p{Hiragana}\p{Katakana}\p{Han}\x{30FC}\x{3005}]/;
my @jplines = grep { /$jp/ && length($_) >= 8 } map { @$_ } @pages;

sub shuffle { my @a = @_; for (my $i = @a - 1; $i > 0; --$i) { my $j = int(rand($i + 1)); @a[$i, $j] = @a[$j, $i]; } return @a; }
sub put {
    my ($group, $class, $n, $text) = @_;
    my $dir = "$stage/$group/$class";
    mkdir "$stage/$group"; mkdir $dir;
    open(my $o, ">", "$dir/$n.txt") or die; print $o $text; close $o;
}

# Words: runs of 2-6 Japanese characters between other characters.
my %seen; my @words;
for my $l (@jplines) { for my $w ($l =~ /(?<!$jp)((?:$jp){2,6})(?!$jp)/g) { push @words, $w unless $seen{$w}++; } }
# The pieces the hard cases are made of (hard-cases.pl).
for my $dump (["lines", \@jplines], ["words", \@words]) {
    open(my $d, ">", "$stage/$dump->[0].txt") or die; print $d map { "$_\n" } @{$dump->[1]}; close $d;
}
my @wordpick = (shuffle(@words))[0 .. 399];
put("text", "word", $_, $wordpick[$_]) for 0 .. $#wordpick;

# One line (half of them with a line break), and 1-3 consecutive lines.
my @linepick = (shuffle(@jplines))[0 .. 399];
put("text", "line", $_, $linepick[$_] . ($_ % 2 ? "\n" : "")) for 0 .. $#linepick;
my @all = map { @$_ } @pages;
for my $n (0 .. 399) {
    my $count = 1 + int(rand(3));
    my $i;
    do { $i = int(rand(@all - 3)); } until $all[$i] =~ $jp;
    put("text", "lines", $n, join("\n", @all[$i .. $i + $count - 1]) . "\n");
}

# 2-20 KB: consecutive lines of one page, or of several pages in a row.
for my $n (0 .. 119) {
    my $target = 2048 + int(rand(18 * 1024));
    my $i = int(rand(@all));
    my $text = "";
    while (length(do { use bytes; $text }) < $target) { $text .= $all[$i % @all] . "\n"; ++$i; }
    put("text", "2-20KB", $n, $text);
}

# Large: many pages in a row, 100 KB to 2 MB.
my @sizes = (100, 250, 500, 1000, 2000);
for my $n (0 .. $#sizes) {
    my $text = ""; my $i = int(rand(@pages));
    while (length(do { use bytes; $text }) < $sizes[$n] * 1024) { $text .= join("\n", @{$pages[$i % @pages]}) . "\n"; ++$i; }
    put("text", "large", $n, $text);
}

# Mostly ASCII: C headers with a few Japanese words in comments.
open(my $hl, "<", "$stage/headers.lst") or die;
my @headers = map { chomp; $_ } <$hl>;
my $made = 0;
for my $h (shuffle(@headers)) {
    last if $made >= 120;
    open(my $f, "<:raw", $h) or next;
    local $/; my $src = <$f>; close $f;
    next if $src =~ /[^\x00-\x7F]/ || length($src) < 500;
    $src = substr($src, 0, 1000 + int(rand(15000)));
    $src =~ s/\n[^\n]*$/\n/;
    my @l = split /\n/, $src, -1;
    my $k = 1 + int(rand(3));
    for (1 .. $k) {
        my $at = int(rand(@l));
        my $w = $words[int(rand(@words))];
        $l[$at] .= ($at % 2 ? " /* $w */" : " // $w");
    }
    put("text", "mostly-ASCII", $made++, join("\n", @l));
}

# Plain ASCII (identifiers and lines of C headers): any ASCII-compatible
# answer is right, a UTF-16 one is not.
my (%tok, %line);
for my $h (@headers) {
    open(my $f, "<:raw", $h) or next;
    while (my $l = <$f>) {
        next if $l =~ /[^\x00-\x7F]/;
        chomp $l; $l =~ s/^\s+|\s+$//g;
        $line{$l} = 1 if length($l) >= 8 && length($l) <= 80;
        for my $t (split /[\s,;()]+/, $l) { $tok{$t} = 1 if length($t) >= 4 && length($t) <= 12; }
    }
    close $f;
}
my @tokpick = (shuffle(sort keys %tok))[0 .. 399];
put("ascii", "word", $_, $tokpick[$_]) for 0 .. $#tokpick;
my @asclines = (shuffle(sort keys %line))[0 .. 399];
put("ascii", "line", $_, $asclines[$_] . ($_ % 2 ? "\n" : "")) for 0 .. $#asclines;

# Shift_JIS only: katakana made half-width, and NEC/IBM extension characters.
my %half;
for my $cp (0xFF61 .. 0xFF9F) {
    my $full = NFKC(chr($cp));
    $half{$full} = chr($cp) if length($full) == 1 && $full =~ /[\x{30A1}-\x{30FC}\x{3001}\x{3002}\x{300C}\x{300D}\x{30FB}]/;
}
for my $cp (0xFF66 .. 0xFF9D) {
    for my $mark (0xFF9E, 0xFF9F) {
        my $c = NFC(NFKC(chr($cp) . chr($mark)));
        $half{$c} = chr($cp) . chr($mark) if length($c) == 1 && !exists $half{$c};
    }
}
sub halfwidth { my ($t) = @_; $t =~ s/([\x{30A1}-\x{30FC}])/exists $half{$1} ? $half{$1} : $1/ge; return $t; }
my @kana = grep { /^[\x{30A1}-\x{30FC}]+$/ } @words;
my @kanapick = (shuffle(@kana))[0 .. 199];
put("sjis-halfwidth", "word", $_, halfwidth($kanapick[$_])) for 0 .. $#kanapick;
my @kanalines = grep { /[\x{30A1}-\x{30FA}]/ } @jplines;
my @klpick = (shuffle(@kanalines))[0 .. 199];
put("sjis-halfwidth", "line", $_, halfwidth($klpick[$_]) . "\n") for 0 .. $#klpick;
for my $n (0 .. 199) {
    my $i = int(rand(@kanalines - 3));
    put("sjis-halfwidth", "lines", $n, join("\n", map { halfwidth($_) } @kanalines[$i .. $i + int(rand(3))]) . "\n");
}

my @ext = split //, "\x{2460}\x{2461}\x{2462}\x{2463}\x{2464}\x{2468}\x{2473}\x{3231}\x{3232}\x{2116}\x{2121}\x{2170}\x{2171}\x{2172}\x{2160}\x{2161}\x{2162}\x{3349}\x{3314}\x{9AD9}\x{FA11}\x{5FB7}\x{7E8A}\x{FA0E}\x{337B}\x{2252}";
sub sprinkle {
    my ($t, $k) = @_;
    for (1 .. $k) { my $at = int(rand(length($t) + 1)); substr($t, $at, 0) = $ext[int(rand(@ext))]; }
    return $t;
}
for my $n (0 .. 199) {
    put("sjis-necibm", "word", $n, sprinkle($wordpick[$n], 1));
    put("sjis-necibm", "line", $n, sprinkle($linepick[$n], 2) . "\n");
    my $i = int(rand(@jplines - 3));
    put("sjis-necibm", "lines", $n, sprinkle(join("\n", @jplines[$i .. $i + int(rand(3))]), 3) . "\n");
}
' "$STAGE"

# 2. Every piece into every encoding.
rm -rf "$OUT"
mkdir -p "$OUT"
encode() {  # encoding, source file, target file
  local enc="$1" src="$2" dst="$3"
  case "$enc" in
    ascii) cp "$src" "$dst" ;;
    sjis|sjis-halfwidth|sjis-necibm) iconv -f UTF-8 -t CP932 "$src" >"$dst" ;;
    eucjp) iconv -f UTF-8 -t EUC-JP "$src" >"$dst" ;;
    iso2022jp) iconv -f UTF-8 -t ISO-2022-JP "$src" >"$dst" ;;
    utf8) cp "$src" "$dst" ;;
    utf8bom) { printf '\xEF\xBB\xBF'; cat "$src"; } >"$dst" ;;
    utf16le) iconv -f UTF-8 -t UTF-16LE "$src" >"$dst" ;;
    utf16lebom) { printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE "$src"; } >"$dst" ;;
    utf16be) iconv -f UTF-8 -t UTF-16BE "$src" >"$dst" ;;
    utf16bebom) { printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE "$src"; } >"$dst" ;;
  esac
}
made=0
skipped=0
for group in text ascii sjis-halfwidth sjis-necibm; do
  if [ "$group" = text ]; then
    encodings="sjis eucjp iso2022jp utf8 utf8bom utf16le utf16lebom utf16be utf16bebom"
  else
    encodings="$group"
  fi
  for classdir in "$STAGE/$group"/*; do
    class="$(basename "$classdir")"
    for enc in $encodings; do
      mkdir -p "$OUT/$enc/$class"
      for src in "$classdir"/*.txt; do
        dst="$OUT/$enc/$class/$(basename "$src")"
        if encode "$enc" "$src" "$dst" 2>/dev/null; then
          made=$((made + 1))
        else
          rm -f "$dst"
          skipped=$((skipped + 1))
        fi
      done
    done
  done
done
echo "corpus: $made files in $OUT ($skipped pieces iconv could not convert were left out)"

# 3. The hard cases, from the same pieces.
perl "$ROOT/tools/detect-corpus/hard-cases.pl" "$STAGE" "$OUT/hard"
echo "hard cases: $(find "$OUT/hard" -name '*.txt' | wc -l) files in $OUT/hard"
