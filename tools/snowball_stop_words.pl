#!/usr/bin/perl
# Writes Snowball's Russian and English stop words, as Debian's
# liblingua-stopwords-perl holds them, as C++ string literals, one a line:
# «ё» written «е» as terms fold it, English ones with an apostrophe left out
# (an apostrophe cuts words), sorted by their UTF-8 bytes. The output is the
# body of an array that split_terms searches by binary search.
use strict;
use warnings;
use Encode qw(encode);
use Lingua::StopWords qw(getStopWords);

my %words = (%{getStopWords('ru', 'UTF-8')}, %{getStopWords('en', 'UTF-8')});
binmode STDOUT;
print "// Generated from Lingua::StopWords (Snowball's Russian and English lists); do not edit.\n";
print "\"$_\",\n" for sort map { my $w = $_; $w =~ s/\x{451}/\x{435}/g; encode("UTF-8", $w) } grep { !/'/ } keys %words;
