#!/usr/bin/perl
# typelib-order.pl IN.tlb OUT.tlb NAME...
#
# Rewrites a type library (MSFT format, as widl writes it) with its type
# entries in the order given by NAME..., which must name every entry once.
# widl adds an entry as soon as another one refers to it, so a library whose
# interfaces refer to enumerations listed after them cannot be written in its
# intended order directly.
#
# Only the table of type-info records moves; every reference to a record (an
# offset into that table, or its index) is renumbered:
#   - the index kept in the upper half of each record's type kind,
#   - the base-interface reference of interface and dispatch records,
#   - the owner reference of GUID and name table entries,
#   - the implemented-type references of the reference table,
#   - VT_USERDEFINED entries of the type-description table.
# References into imported libraries are odd numbers and stay as they are.
use strict;
use warnings;

my ($in, $out, @order) = @ARGV;
die "usage: typelib-order.pl IN.tlb OUT.tlb NAME...\n" unless defined $out && @order;

open my $fh, '<:raw', $in or die "typelib-order: cannot read $in: $!\n";
my $d = do { local $/; <$fh> };
close $fh;

sub rd { unpack 'l<', substr($d, $_[0], 4) }
sub wr { substr($d, $_[0], 4) = pack 'l<', $_[1] }

die "typelib-order: $in is not an MSFT type library\n" unless substr($d, 0, 4) eq 'MSFT';

use constant {
    TIBASE_SIZE => 0x64,   # one type-info record
    TKIND_INTERFACE => 3,
    TKIND_DISPATCH => 4,
    VT_USERDEFINED => 0x1d,
};

my $count = rd(0x20);
my $varflags = rd(0x14);
my $segdir = 0x54 + (($varflags & 0x100) ? 4 : 0) + 4 * $count;

# Segment directory: offset and length of each table.
my @seg = map { [rd($segdir + 16 * $_), rd($segdir + 16 * $_ + 4)] } 0 .. 14;
my ($ti_off, $ti_len) = @{$seg[0]};
my ($ref_off, $ref_len) = @{$seg[3]};
my ($guid_off, $guid_len) = @{$seg[5]};
my ($name_off, $name_len) = @{$seg[7]};
my ($td_off, $td_len) = @{$seg[9]};
die "typelib-order: unexpected type-info table size\n" unless $ti_len == $count * TIBASE_SIZE;

# Name of each record (name table entry: owner, hash link, length, text).
sub name_at {
    my ($o) = @_;
    my $len = rd($name_off + $o + 8) & 0xff;
    return substr($d, $name_off + $o + 12, $len);
}
my @names = map { name_at(rd($ti_off + TIBASE_SIZE * $_ + 0x34)) } 0 .. $count - 1;

# New index of every old index.
my %old_index;
@old_index{@names} = 0 .. $count - 1;
die "typelib-order: $in has $count entries, the order names " . scalar(@order) . "\n"
    unless @order == $count;
my @new_index;
for my $i (0 .. $#order) {
    my $old = $old_index{$order[$i]};
    die "typelib-order: no entry $order[$i] in $in\n" unless defined $old;
    die "typelib-order: $order[$i] named twice\n" if defined $new_index[$old];
    $new_index[$old] = $i;
}

# An offset into the type-info table of this library, renumbered.
sub remap {
    my ($h) = @_;
    return $h if $h < 0 || $h % TIBASE_SIZE || $h >= $count * TIBASE_SIZE;
    return $new_index[$h / TIBASE_SIZE] * TIBASE_SIZE;
}

# Records: index in the type kind, base-interface reference; then move them.
my @records;
for my $i (0 .. $count - 1) {
    my $p = $ti_off + TIBASE_SIZE * $i;
    my $kind = rd($p);
    wr($p, ($kind & 0xffff) | ($new_index[$i] << 16));
    my $tkind = $kind & 0xf;
    if ($tkind == TKIND_INTERFACE || $tkind == TKIND_DISPATCH) {
        wr($p + 0x54, remap(rd($p + 0x54)));
    }
    $records[$new_index[$i]] = substr($d, $p, TIBASE_SIZE);
}
substr($d, $ti_off, $ti_len) = join '', @records;

# GUID table: guid, owner, hash link.
for (my $p = 0; $p + 24 <= $guid_len; $p += 24) {
    wr($guid_off + $p + 16, remap(rd($guid_off + $p + 16)));
}

# Name table: owner, hash link, length, text padded to 4 bytes.
for (my $p = 0; $p + 12 <= $name_len;) {
    wr($name_off + $p, remap(rd($name_off + $p)));
    my $len = rd($name_off + $p + 8) & 0xff;
    $p += 12 + (($len + 3) & ~3);
}

# Reference table: referenced type, flags, custom data, next.
for (my $p = 0; $p + 16 <= $ref_len; $p += 16) {
    wr($ref_off + $p, remap(rd($ref_off + $p)));
}

# Type descriptions: variant type, flags, data (a type reference for VT_USERDEFINED).
if ($td_off >= 0) {
    for (my $p = 0; $p + 8 <= $td_len; $p += 8) {
        my $vt = unpack 'v', substr($d, $td_off + $p, 2);
        wr($td_off + $p + 4, remap(rd($td_off + $p + 4))) if ($vt & 0xfff) == VT_USERDEFINED;
    }
}

open $fh, '>:raw', $out or die "typelib-order: cannot write $out: $!\n";
print $fh $d;
close $fh or die "typelib-order: cannot write $out: $!\n";
