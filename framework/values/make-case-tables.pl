# Prints the case tables of KxCaseTables.inc from the Unicode database that
# ships with Perl: perl make-case-tables.pl (then add the file header back).
use strict; use warnings;
use Unicode::UCD qw(prop_invmap);
sub table {
    my ($prop) = @_;
    my ($list, $map, $format, $default) = prop_invmap($prop);
    my @pairs;
    for my $i (0 .. $#$list) {
        my $start = $list->[$i];
        my $end = ($i < $#$list ? $list->[$i+1] : 0x110000) - 1;
        my $m = $map->[$i];
        next if !ref($m) && $m eq '0' && $format =~ /a/;   # maps to itself
        for my $cp ($start .. $end) {
            last if $cp > 0xFFFF;
            my $to;
            if ($format eq 'a' || $format eq 'al' || $format eq 'ae' || $format eq 'ale') {
                next if ref $m;
                $to = $m + ($cp - $start);
            } else { $to = $m; }
            next if $to == $cp || $to > 0xFFFF;
            push @pairs, sprintf("{0x%04X, 0x%04X}", $cp, $to);
        }
    }
    return @pairs;
}
for my $p (['Simple_Lowercase_Mapping','kLowerMap'], ['Simple_Uppercase_Mapping','kUpperMap']) {
    my @pairs = table($p->[0]);
    print "// ", scalar(@pairs), " entries\n";
    print "constexpr CaseEntry $p->[1]\[] = {\n";
    while (my @row = splice(@pairs, 0, 6)) { print "    ", join(", ", @row), ",\n"; }
    print "};\n\n";
}
