#!/usr/bin/perl
# Writes a small City or ASN database: makeMmdb.pl city|asn <output> [variant]
# (shared by the tests and benchmarks through testutils/mmdb.hpp)
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;
use Math::BigInt;

my ($kind, $output, $variant) = @ARGV;
die "usage: $0 city|asn <output> [variant]\n" unless $kind && $output;
$variant //= 'v1';

my %types = (
    city => 'map', names => 'map', en => 'utf8_string', es => 'utf8_string',
    country => 'map', iso_code => 'utf8_string', geoname_id => 'uint32',
    continent => 'map',
    location => 'map', latitude => 'double', longitude => 'double',
    accuracy_radius => 'uint16', time_zone => 'utf8_string',
    postal => 'map', code => 'utf8_string',
    subdivisions => ['array', 'map'],
    big => 'uint64', huge => 'uint128', raw => 'bytes', ratio => 'float',
    signed => 'int32', flag => 'boolean', tags => ['array', 'utf8_string'],
    autonomous_system_number => 'uint32', autonomous_system_organization => 'utf8_string',
    'a/b' => 'utf8_string',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => 6,
    record_size => 28,
    database_type => $kind eq 'city' ? 'GeoLite2-City' : 'GeoLite2-ASN',
    languages => ['en'],
    description => { en => "test $kind database $variant" },
    remove_reserved_networks => 0,
    map_key_type_callback => sub { $types{ $_[0] } },
);

if ($kind eq 'city') {
    my $name = $variant eq 'v1' ? 'Sydney' : 'Melbourne';
    $tree->insert_network('1.2.3.0/24', {
        city => { geoname_id => 2147714, names => { en => $name, es => "$name ES" } },
        country => { iso_code => 'AU', geoname_id => 2077456, names => { en => 'Australia' } },
        location => { latitude => -33.8591, longitude => 151.2002, accuracy_radius => 500,
                      time_zone => 'Australia/Sydney' },
        postal => { code => '2000' },
        subdivisions => [ { iso_code => 'NSW' }, { iso_code => 'X' } ],
        big => Math::BigInt->new('18446744073709551615'),
        huge => Math::BigInt->new('0x0102030405060708090a0b0c0d0e0f10'),
        raw => "\x00\xab\xff",
        ratio => 1.5,
        signed => -42,
        flag => 1,
        tags => [ 'one', 'two' ],
        'a/b' => 'slash',
    });
    $tree->insert_network('2001:db8::/32', {
        city => { names => { en => 'Sixland' } },
        country => { iso_code => 'ZZ' },
    });
    # Every fact the geo lookups read.
    $tree->insert_network('89.160.20.0/24', {
        city => { names => { en => 'Linkoping' } },
        continent => { code => 'EU', names => { en => 'Europe' } },
        country => { iso_code => 'SE', names => { en => 'Sweden' } },
        location => { latitude => 58.4167, longitude => 15.6167, time_zone => 'Europe/Stockholm' },
        postal => { code => '58273' },
        subdivisions => [ { iso_code => 'E', names => { en => 'Ostergotland County' } } ],
    });
    # Known at country level only.
    $tree->insert_network('2.125.160.0/24', {
        country => { iso_code => 'GB', names => { en => 'United Kingdom' } },
    });
} else {
    my $org = $variant eq 'v1' ? 'Example Net' : 'Example Net Two';
    $tree->insert_network('1.2.3.0/24', {
        autonomous_system_number => 64500, autonomous_system_organization => $org,
    });
    $tree->insert_network('89.160.20.0/24', {
        autonomous_system_number => 29518, autonomous_system_organization => 'Example Full',
    });
    # Not in the city database; the largest AS number.
    $tree->insert_network('5.6.7.0/24', {
        autonomous_system_number => 4294967295, autonomous_system_organization => 'Example Max',
    });
}

open my $fh, '>:raw', $output or die "cannot write $output: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot close $output: $!\n";
