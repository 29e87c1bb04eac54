#!/usr/bin/perl
# Builds the hard cases of code-page detection and decoding from the text
# pieces that make-corpus.sh extracts (lines.txt and words.txt, UTF-8, one a
# line). Layout: OUT/<class>/<encoding>/<n>.txt; where the decoded text
# itself is in question, <n>.ref holds the text (UTF-8) that decoding the file
# with its true code page must give.
#
#   perl hard-cases.pl PIECES_DIR OUT_DIR
use strict;
use warnings;
use Encode qw(encode decode);
use Unicode::Normalize;

my ($pieces, $out) = @ARGV;
die "usage: hard-cases.pl PIECES_DIR OUT_DIR\n" unless defined $out;
srand(20261215);

sub slurp_lines {
    my ($f) = @_;
    open(my $h, "<:encoding(UTF-8)", $f) or die "$f: $!";
    my @l = map { chomp; $_ } <$h>;
    close $h;
    return @l;
}
my @lines = slurp_lines("$pieces/lines.txt");
my @words = slurp_lines("$pieces/words.txt");

sub shuffle { my @a = @_; for (my $i = @a - 1; $i > 0; --$i) { my $j = int(rand($i + 1)); @a[$i, $j] = @a[$j, $i]; } return @a; }
sub put {
    my ($class, $enc, $n, $bytes, $ref) = @_;
    my $dir = "$out/$class/$enc";
    system("mkdir", "-p", $dir) == 0 or die;
    open(my $o, ">:raw", "$dir/$n.txt") or die; print $o $bytes; close $o;
    if (defined $ref) { open(my $r, ">:encoding(UTF-8)", "$dir/$n.ref") or die; print $r $ref; close $r; }
}
sub valid_in {
    my ($enc, $bytes) = @_;
    my $copy = $bytes;
    return eval { decode($enc, $copy, Encode::FB_CROAK); 1 } ? 1 : 0;
}
my %perl_name = (sjis => "cp932", eucjp => "euc-jp", utf8 => "UTF-8", utf16le => "UTF-16LE", utf16be => "UTF-16BE",
                 iso2022jp => "iso-2022-jp", ascii => "ascii");
sub enc { my ($e, $t) = @_; return encode($perl_name{$e}, $t, Encode::FB_CROAK); }

# Text every encoding carries the same way (kana, kanji, ASCII, the common
# punctuation), so that the classes test detection and nothing else.
my $plain = qr/^[\x{20}-\x{7E}\x{3041}-\x{3093}\x{30A1}-\x{30F6}\x{30FC}\x{3001}\x{3002}\x{300C}\x{300D}\x{4E00}-\x{9FA0}]+$/;
my @safe = grep { $_ =~ $plain && eval { enc("sjis", $_); enc("eucjp", $_); 1 } } @lines;
my @safewords = grep { $_ =~ $plain && eval { enc("sjis", $_); enc("eucjp", $_); 1 } } @words;

# ASCII log lines, coloured or not.
my @levels = ("INFO", "WARN", "DEBUG", "ERROR");
sub log_line {
    my ($n, $colour) = @_;
    my $lv = $levels[int(rand(@levels))];
    my $msg = sprintf("2026-12-%02d %02d:%02d:%02d [worker-%d] request %d handled in %d ms", 1 + $n % 28, $n % 24,
                      $n % 60, ($n * 7) % 60, $n % 8, $n, int(rand(900)));
    return $colour ? "\e[" . (31 + $n % 6) . "m$lv\e[0m $msg\n" : "$lv $msg\n";
}
sub ascii_log {
    my ($size, $colour) = @_;
    my $t = ""; my $n = 0;
    $t .= log_line($n++, $colour) while length($t) < $size;
    return $t;
}

# 1. An ESC that designates nothing (terminal colours, a window title) in
#    the first 64 KB, Japanese text only after it.
for my $n (0 .. 29) {
    my $colour = $n % 2 == 0;
    my $head = ($colour ? "" : "\e]0;build log\a") . ascii_log(65536 + int(rand(40000)), $colour);
    my @jp = map { $safe[int(rand(@safe))] } 1 .. 3 + int(rand(30));
    my $tail = join("", map { ($colour ? "\e[32m" . $_ . "\e[0m" : $_) . "\n" } @jp);
    put("esc-before-text", $_, $n, $head . enc($_, $tail)) for qw(sjis eucjp utf8);
}

# 2. ISO-2022-JP whose first escape sequence straddles the 64 KB edge (and
#    one that ends just before it, and one just after).
for my $n (0 .. 39) {
    my $at = 65536 - 5 + $n % 7;  # where ESC falls: 65531-65537
    my $body = enc("iso2022jp", join("\n", map { $safe[int(rand(@safe))] } 1 .. 1 + int(rand(5))) . "\n");
    $body =~ s/^[\x00-\x1A\x1C-\x7F]*//;  # start at the first escape
    my $head = ascii_log($at, 0);
    $head = substr($head, 0, $at);
    put("iso2022jp-at-edge", "iso2022jp", $n, $head . $body);
}

# 3. UTF-16 without a mark and without NUL bytes: kanji only, 1-16 KB.
my $kanji = join("", map { join("", /(\p{Han})/g) } @lines);
$kanji =~ s/[\x{4E00}\x{4F00}\x{5000}\x{5100}\x{5200}\x{5300}\x{5400}\x{5500}\x{5600}\x{5700}\x{5800}\x{5900}\x{5A00}\x{5B00}\x{5C00}\x{5D00}\x{5E00}\x{5F00}\x{6000}\x{6100}\x{6200}\x{6300}\x{6400}\x{6500}\x{6600}\x{6700}\x{6800}\x{6900}\x{6A00}\x{6B00}\x{6C00}\x{6D00}\x{6E00}\x{6F00}\x{7000}\x{7100}\x{7200}\x{7300}\x{7400}\x{7500}\x{7600}\x{7700}\x{7800}\x{7900}\x{7A00}\x{7B00}\x{7C00}\x{7D00}\x{7E00}\x{7F00}\x{8000}\x{8100}\x{8200}\x{8300}\x{8400}\x{8500}\x{8600}\x{8700}\x{8800}\x{8900}\x{8A00}\x{8B00}\x{8C00}\x{8D00}\x{8E00}\x{8F00}\x{9000}\x{9100}\x{9200}\x{9300}\x{9400}\x{9500}\x{9600}\x{9700}\x{9800}\x{9900}\x{9A00}\x{9B00}\x{9C00}\x{9D00}\x{9E00}\x{9F00}]//g;
# Kanji lists too: the level-1 and level-2 kanji in JIS order.
my $jisorder = "";
for my $lead (0x88 .. 0x9F, 0xE0 .. 0xEA) {
    for my $trail (0x40 .. 0x7E, 0x80 .. 0xFC) {
        my $c = eval { decode("cp932", pack("C2", $lead, $trail), Encode::FB_CROAK) };
        $jisorder .= $c if defined $c && $c =~ /^\p{Han}$/ && (ord($c) & 0xFF) != 0;
    }
}
for my $n (0 .. 29) {
    my $chars = 512 + int(rand(7680));
    my $source = $n % 2 ? $jisorder : $kanji;
    my $from = int(rand(length($source) - $chars));
    my $t = substr($source, $from, $chars);
    put("utf16-kanji", $_, $n, enc($_, $t)) for qw(utf16le utf16be);
}

# 4. Words valid in two encodings.
my %half;
for my $cp (0xFF61 .. 0xFF9F) {
    my $full = NFKC(chr($cp));
    $half{$full} = chr($cp) if length($full) == 1 && $full =~ /[\x{30A1}-\x{30FC}]/;
}
for my $cp (0xFF66 .. 0xFF9D) {
    for my $mark (0xFF9E, 0xFF9F) {
        my $c = NFC(NFKC(chr($cp) . chr($mark)));
        $half{$c} = chr($cp) . chr($mark) if length($c) == 1 && !exists $half{$c};
    }
}
my @kana = grep { /^[\x{30A1}-\x{30FC}]+$/ && !/[^\x{30A1}-\x{30FC}]/ } @words;
my @halfwords = grep { length($_) % 2 == 0 && !/[\x{30A1}-\x{30FC}]/ }
                map { my $w = $_; $w =~ s/(.)/exists $half{$1} ? $half{$1} : $1/ge; $w } @kana;
my $k = 0;
put("halfwidth-word", "sjis", $k++, enc("sjis", $_)) for (shuffle(@halfwords))[0 .. 99];
my @both_sjis = grep { my $b = enc("sjis", $_); valid_in("euc-jp", $b) || valid_in("UTF-8", $b) } @safewords, @halfwords;
$k = 0;
put("sjis-word-valid-elsewhere", "sjis", $k++, enc("sjis", $_)) for grep { defined } (shuffle(@both_sjis))[0 .. 149];
# Few whole words qualify; two- and three-character pieces of the text do.
my %pieces;
for my $l (@safe[0 .. 19999]) {
    for my $run ($l =~ /([\x{3041}-\x{30FC}\x{4E00}-\x{9FA0}]{2,})/g) {
        for my $len (2, 3) { $pieces{substr($run, $_, $len)} = 1 for 0 .. length($run) - $len; }
    }
}
my @both_euc = grep { valid_in("UTF-8", enc("eucjp", $_)) } @safewords, sort keys %pieces;
$k = 0;
put("eucjp-word-valid-utf8", "eucjp", $k++, enc("eucjp", $_)) for grep { defined } (shuffle(@both_euc))[0 .. 149];

# 5. ASCII shaped like UTF-16BE kana: hex with a 0 before every digit.
for my $n (0 .. 99) {
    my @d = $n % 3 == 0 ? ("0" .. "9", "A" .. "F") : ("0" .. "9", "a" .. "f");
    my $t = join("", map { "0" . $d[int(rand(@d))] } 1 .. 2 + int(rand(15)));
    $t = "0a0b0c0d" if $n == 0;
    put("utf16-shaped-ascii", "ascii", $n, $t . ($n % 2 ? "\n" : ""));
}

# 6. A Shift_JIS word after 1 MiB of ASCII, its bytes valid UTF-8.
my @sjis_utf8 = grep { valid_in("UTF-8", enc("sjis", $_)) } @safewords, @halfwords;
my $mib = ascii_log(1 << 20, 0);
for my $n (0 .. 19) {
    my $w = $sjis_utf8[int(rand(@sjis_utf8))];
    put("sjis-after-ascii", "sjis", $n, $mib . enc("sjis", $w) . "\n");
}

# 7. Decoding: ISO-2022-JP with JIS X 0212 (ESC $ ( D), and the eucJP-ms
#    codes of the IBM extension kanji (8F F3 F3 - 8F F4 FE).
my @x0212;
for my $a (0xB0 .. 0xED) {
    for my $b (0xA1 .. 0xFE) {
        my $c = eval { decode("euc-jp", pack("C3", 0x8F, $a, $b), Encode::FB_CROAK) };
        push @x0212, $c if defined $c && $c =~ /^\p{Han}$/ && !eval { encode("cp932", $c, Encode::FB_CROAK); 1 };
    }
}
sub sprinkle {
    my ($t, $set, $count) = @_;
    for (1 .. $count) { my $at = int(rand(length($t) + 1)); substr($t, $at, 0) = $set->[int(rand(@$set))]; }
    return $t;
}
for my $n (0 .. 39) {
    my $t = join("\n", map { sprinkle($safe[int(rand(@safe))], \@x0212, 1 + int(rand(3))) } 1 .. 1 + int(rand(4))) . "\n";
    put("iso2022jp-0212", "iso2022jp", $n, encode("iso-2022-jp-1", my $copy = $t, Encode::FB_CROAK), $t);
}
my @ibm;
{
    my $codes = join("", map { pack("C3", 0x8F, 0xF4, $_) } 0xAE .. 0xFE);  # the kanji among them
    open(my $ic, "-|", "sh", "-c", "printf '%s' \"\$0\" | iconv -f EUC-JP-MS -t UTF-8", $codes) or die;
    binmode($ic, ":encoding(UTF-8)");
    local $/;
    @ibm = grep { /\p{Han}/ } split //, <$ic>;
    close $ic or die "iconv failed";
}
for my $n (0 .. 39) {
    my $t = join("\n", map { sprinkle($safe[int(rand(@safe))], \@ibm, 1 + int(rand(3))) } 1 .. 1 + int(rand(4))) . "\n";
    open(my $ic, "-|", "sh", "-c", "printf '%s' \"\$0\" | iconv -f UTF-8 -t EUC-JP-MS", encode("UTF-8", $t)) or die;
    binmode($ic);
    local $/;
    my $bytes = <$ic>;
    close $ic or die "iconv failed";
    put("eucjpms-ibm", "eucjp", $n, $bytes, $t);
}
