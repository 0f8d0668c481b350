// Checks the message catalog's shape: counts, id order, printable ids, severities and
// placeholders, and the lookup by id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "trace/tsxr_msgs.h"

namespace {

// Every entry of each component by number, as the product documents it: "1003W" is a
// formatted message of severity W, a bare number a plain text, and "A to B" covers a range
// with the severity shown ("(all plain)" for plain ranges).
const char *const kXrmEntries =
    "0, 1000E, 1001E, 1002E, 1003W, 1004E, 1005E, 1100I, 1101I, 1102I, 1103E, 1104E, 1105E, "
    "1106W, 1200E, 1201E, 1202E, 1203E, 1204W, 1205E, 1300E, 1301E, 1302E, 1303E, 1304I, 1305E, "
    "1306E, 1307E, 1308E, 1309E, 1310E, 1311E, 1312I, 1313E, 1314E, 1315E, 1316W, 1317E, 1318I, "
    "1319W, 1320E, 1321E, 1322E, 1323E, 1324E, 1325E, 1326E, 1327E, 1328E, 1329E, 1330E, 1331E, 1334E, 1400E, 1401I, 1402E, "
    "1403E, "
    "1404E, 1405E, 1406E, 1407E, 1408E, 1409E, 1410E, 1411E, 1412I, 1413I, 1414I, 1415E, 1500E, "
    "1501I, 1502E, 1503E, 1505E, 1506E, 1507E, 1508I, 1509I, 1510I, 1511E, 1512E, 1513E, 1514E, "
    "1515W, 1516E, 1517E, 1518I, 1519E, 1520E, 1521E, 1522E, 1523E, 1600, 1601, 1602, 1603, 1604, "
    "1605, 1606, 1607, 1608, 1609, 1610, 1611, 1612, 1613, 1614, 1615, 1616, 1617E, 1618E, 1619E, "
    "1620E, 1621E, 1622E, 1623E, 1624E, 1625E, 1626E, 1627E, 1628E, 1629E, 1630E, 1631, 1804E, 1806, 1807E, "
    "1808W, 1809, 1810E, 1811E, 1812, 1813, 1814E, 1815E, 1816E, 1817E, 1818, 1819E, 1820I, "
    "1821I, 1822, 1823, 1824E, 1825, 1826, 1827E, 1828E, 1829E, 1830, 1831, 1832E, 1833, 1834, "
    "1835W, 1836I, 1900E, 1901E, 2000E, 2001E, 2002I, 2003E, 2004E";
// This list starts at 2000 and has no number 0, which the lookup test relies on as a miss. A range
// stands for each number in it: "2037 to 2088 (all plain)" gives 52 plain entries.
const char *const kXrtEntries =
    "2000, 2001, 2002W, 2003E, 2004E, 2005E, 2006W, 2007E, 2008E, 2009E, 2010I, 2011E, 2012, "
    "2013E, 2014, 2015E, 2016, 2017E, 2018E, 2019E, 2020I, 2021E, 2022, 2023I, 2024E, 2025, "
    "2026E, 2027, 2028E, 2029E, 2030, 2031, 2032, 2033, 2034W, 2035W, 2036I, 2037 to 2088 (all "
    "plain), 2089W, 2090W, 2091W, 2092E, 2093E, 2094, 2095, 2096, 2097E, 2098E, 2100, 2101W, "
    "2102E, 2103W, 2104W, 2105E, 2106E, 2107E, 2108E, 2109, 2110E, 2111, 2112, 2113E, 2114E, "
    "2115E, 2116E, 2117W, 2118E, 2119W, 2120E, 2121I, 2122E, 2123E, 2124E, 2200, 2201I, 2202, 2203, 2204E, 2205E, 2206, "
    "2207E, 2208, 2209, 2210E, 2211E, "
    "2212E, 2213, 2214E, 2215, 2216, 2217E, 2218, 2219E, 2220E, 2221E, 2222E, 2223E, 2224E, "
    "2225E, 2226E, 2227E, 2228E, 2300I, 2301 to 2321 (all plain), 2322E, 2323E, 2324E, 2325, 2326E, 2327I, 2328E, 2400E, "
    "2401E, 2402, 2403, 2404E, 2405E, 2406, 2407E, 2408E, 2409E, 2410, 2411, 2412E, 2413, 2414E, "
    "2415W, 2416I, 2417 to 2424 (all plain), 2425E, 2426E, 2427, 2428, 2429, 2430, 2431, 2432, "
    "2433E, 2434, 2435, 2436E, 2437E, 2438, 2439, 2440, 2441, 2500W, 2501E, 2502E, 2503, 2504, "
    "2505, 2506, 2507, 2508E, 2509E, 2510E, 2511, 2512E, 2513, 2514, 2515, 2516, 2517E, 2518, "
    "2519, 2520, 2521, 2522, 2523W, 2524I, 2525I, 2526E, 2527I, 2528I, 2529I, 2530I, 2531W, "
    "2532W, 2533W, 2534, 2535E, 2536E, 2537E, 2538E, 2539, 2540, 2600, 2601, 2602I, 2603E, 2604I, "
    "2605E, 2606E, 2607W, 2608, 2609W, 2610I, 2611W, 2612, 2613W, 2614W, 2615, 2700, 2701, 2702W, "
    "2703E, 2704W, 2705I, 2706E, 2707W, 2708W, 2709I, 2710W, 2711E, 2712E, 2713E, 2714I, 2715E, "
    "2716I, 2717E, 2718E, 2719E, 2720I, 2721I, 2722I, 2723I, 2724W, 2725W, 2726E, 2727, 2728, "
    "2729, 2730E, 2731W, 2732E, 2733I, 2734E, 2735E, 2800 to 2807 (all plain), 2808E, 2809E, 2810E, 2811E, 2812 to "
    "2823 (all plain), 2824E, 2825 to 2829 (all plain), 2830E, 2831 to 2835 (all plain), 2836E, "
    "2837, 2838, 2839, 2840, 2841W, 2842E, 2843E, 2844 to 2854 (all plain), 2855E, 2856, 2857W, "
    "2858E, 2859, 2860";
// A range with a severity gives that severity to each of its numbers, so "200E to 218E" stands for
// 19 errors. Numbers below 1000 are written without the leading zero that their printable ids
// carry.
const char *const kXrdEntries =
    "1, 100E, 101E, 102E, 103E, 104E, 105, 106E, 107E, 108, 109E, 110E, 111I, 112E, 113E, 114E, "
    "115E, 116E, 117E, 118E, 119E, 120E, 121I, 122E, 123, 124, 125E, 126I, 127E, 128I, 129I, "
    "130E, 131E, 132, 133, 134I, 135I, 136E, 137E, 138I, 139, 140, 141E, 142W, 143E, 200E to 218E, "
    "219I, 220E, 221I, 222E to 230E, 231I, 232E to 237E, 242W, 243I, 244E, 300E, 301E, 302E, 303E, 304, 305E, 306, 307E, 308E, "
    "400, 401, 402, 403E to 411E, 412I, 413, 414E, 415I, 416, 417E, 418, 419, 420E, 421E, 422E, "
    "423I, 424E, 425E, 426I, 427E to 431E, 432, 433, 434, 435, 436E to 451E, 452W, 453W, 500E, "
    "501E, 502E, 503E, 504I, 505E, 506E, 507E, 508E";
// Adds up to 26 entries: three before the range, 16 in "3003 to 3018" and seven after it.
const char *const kDlhEntries =
    "3000E, 3001E, 3002W, 3003 to 3018 (all plain), 3019I, 3020I, 3021E, 3022, 3023, 3024, 3025E";
// The only entry is a plain text, so the component needs no printable-id letter.
const char *const kKlxEntries = "0";
// Adjacent string pieces are joined by the compiler, so a range may run over a line end, as "3518I
// to 3521I" does.
const char *const kZhkEntries =
    "3500, 3501E, 3502E, 3503E, 3504E, 3505W, 3506I to 3510I, 3511E, 3512I to 3516I, 3517E, 3518I "
    "to 3521I, 3522W, 3523I, 3524W, 3525I, 3526W, 3527I, 3528W, 3529I, 3530E, 3531I to 3534I, "
    "3535W, 3536W, 3537W, 3538E, 3539W, 3540I to 3546I, 3547E, 3548I, 3549I, 3550W, 3551W, 3552W, "
    "3553I, 3554I, 3600E, 3601E, 3602E, 3603W, 3604I, 3605E to 3610E, 3611W, 3612I, 3613E to 3618E, "
    "3619I, 3700W to 3707W, 3708, 3709W, 3710W, 3711W, 3712, 3713W, 3714 to 3720 (all plain), "
    "3721W, 3722E, 3723W, 3724I, 3725I, 3726W, 3727I to 3730I, 3731W, 3732W, 3800E, 3801E, 3802E, "
    "3803W, 3804E, 3805E, 3806W to 3809W, 3810E, 3811E, 3812, 3813, 3814I to 3817I, 3818, 3819, 3824I, 3825E, "
    "3826W, 3827E";

// Sets a catalog table beside what is expected of it. The expected count is kept apart from the
// entry list, so that a slip in the list and a change in the table can be told apart.
struct Component {
  const char *name;
  const TsxrMsgEntry *table;
  size_t count;
  tsxr_u32 base;
  char letter;  // printable-id letter; 0 when the component has none
  size_t expected_count;
  const char *entries;
};

// A new catalog entry needs its number in the list above, a higher count here and new totals in
// CountsMatchTheDocumentedTotals.
const Component kComponents[] = {
    {"xrm", tsxr_msgs_xrm, tsxr_msgs_xrm_count, XRM_ERROR_BASE, 'M', 163, kXrmEntries},
    {"xrt", tsxr_msgs_xrt, tsxr_msgs_xrt_count, XRT_ERROR_BASE, 'T', 378, kXrtEntries},
    {"xrd", tsxr_msgs_xrd, tsxr_msgs_xrd_count, XRD_ERROR_BASE, 'D', 158, kXrdEntries},
    {"dlh", tsxr_msgs_dlh, tsxr_msgs_dlh_count, DLH_ERROR_BASE, 'H', 26, kDlhEntries},
    {"klx", tsxr_msgs_klx, tsxr_msgs_klx_count, KLX_ERROR_BASE, 0, 1, kKlxEntries},
    {"zhk", tsxr_msgs_zhk, tsxr_msgs_zhk_count, ZHK_ERROR_BASE, 'Z', 132, kZhkEntries},
};

// Number -> severity letter ('\0' for a plain text) from an entry list like the ones above.
std::map<unsigned, char> ParseEntries(const char *list) {
  // Splits the list at commas and tries three forms on each item, the most specific first: a range
  // with severities, a plain range, a single number. The leading blank in each format skips the
  // space after the comma.
  std::map<unsigned, char> out;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    unsigned first = 0, last = 0;
    char sev_first = 0, sev_last = 0;
    int used = 0;
    if (std::sscanf(item.c_str(), " %u%c to %u%c", &first, &sev_first, &last, &sev_last) == 4 && sev_first != ' ') {
      EXPECT_EQ(sev_first, sev_last) << item;
    } else if (std::sscanf(item.c_str(), " %u to %u%n", &first, &last, &used) == 2) {
      // The first attempt may have left a blank in sev_first, and a plain range must carry 0. The
      // %n is not counted in the result, so a match gives 2.
      sev_first = 0;
    } else if (std::sscanf(item.c_str(), " %u%n", &first, &used) == 1) {
      last = first;
      // used is the number of characters read, including the leading blank, so rest points just
      // behind the number: at the W of " 1003W", or at the terminator of " 2000".
      const char *rest = item.c_str() + used;
      // strchr also finds the terminating zero of "EWI", so the end of the item has to be ruled
      // out separately.
      sev_first = std::strchr("EWI", *rest) && *rest ? *rest : 0;
    } else {
      // An unreadable item fails the test but is skipped, so the rest of the list is still parsed.
      ADD_FAILURE() << "unreadable entry list item '" << item << "'";
      continue;
    }
    for (unsigned n = first; n <= last; ++n) {
      // The map would quietly drop a number given twice, by itself or inside a range; the result
      // of emplace brings it to light.
      EXPECT_TRUE(out.emplace(n, sev_first).second) << "number " << n << " listed twice";
    }
  }
  return out;
}

// The printf conversions that catalog texts may carry; the serviceability layer formats
// each of them from its argument-type list.
const std::set<std::string> kAllowedConversions = {"%s", "%d", "%x", "%ld", "%8.8lx", "%8.8s"};

// Returns the whole conversion that starts at text, which must point at a percent sign. The steps
// take flags, then width and precision, then length letters, then one final character: "%8.8lx of"
// gives 1, 4, 5 and at last 6 characters, "%8.8lx".
std::string ConversionAt(const char *text) {
  size_t len = 1 + std::strspn(text + 1, "-+ #0");
  len += std::strspn(text + len, "0123456789.");
  len += std::strspn(text + len, "hlLqjzt");
  // A percent sign at the end of a text gives just "%", without stepping over the terminator. That
  // is not in the allowed set, and neither is "%%", so a literal percent sign fails the test as
  // well.
  if (text[len] != '\0') ++len;
  return std::string(text, len);
}

TEST(Catalog, CountsMatchTheDocumentedTotals) {
  size_t total = 0;
  size_t printable = 0;
  for (const Component &c : kComponents) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.count, c.expected_count);
    total += c.count;
    // A text counts as printable when it starts with KLXD; the comparison adds 1 or 0.
    for (size_t i = 0; i < c.count; ++i) printable += std::strncmp(c.table[i].text, "KLXD", 4) == 0;
  }
  // The sum of the expected counts above: 163 + 378 + 158 + 26 + 1 + 132. With 565 printable
  // texts, 293 are plain.
  EXPECT_EQ(total, 858u);
  EXPECT_EQ(printable, 565u);
}

TEST(Catalog, IdsAreSortedUniqueAndCarryTheComponentBase) {
  for (const Component &c : kComponents) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.count; ++i) {
      const tsxr_u32 id = c.table[i].message_id;
      // The low 12 bits hold the message number, up to 4095, and the rest is the component's base.
      EXPECT_EQ(id & 0xFFFFF000u, c.base) << std::hex << id;
      if (i > 0) {
        // The strict comparison covers both order and uniqueness, as two equal neighbours fail
        // too.
        EXPECT_LT(c.table[i - 1].message_id, id) << std::hex << id;
      }
      // Has to stop the test, because the next line reads the first character.
      ASSERT_NE(c.table[i].text, nullptr);
      EXPECT_NE(c.table[i].text[0], '\0') << std::hex << id;
    }
  }
}

TEST(Catalog, EntriesAndSeveritiesMatchTheDocumentedList) {
  for (const Component &c : kComponents) {
    SCOPED_TRACE(c.name);
    const std::map<unsigned, char> expected = ParseEntries(c.entries);
    // Checks the list itself before it is used as the measure for the table.
    EXPECT_EQ(expected.size(), c.expected_count);
    std::map<unsigned, char> actual;
    for (size_t i = 0; i < c.count; ++i) {
      const unsigned number = c.table[i].message_id & 0xFFFu;
      const char *text = c.table[i].text;
      char severity = 0;
      if (std::strncmp(text, "KLXD", 4) == 0) {
        // A printable text in a component without a letter ends the test here, as no expected id
        // could be built for it.
        ASSERT_NE(c.letter, 0) << "component without printable ids: " << text;
        char printable[16];
        // The number is padded to four digits: number 100 of xrd gives "KLXDD0100". These nine
        // characters are followed by the severity at index 9, three blanks at 10 to 12 and the
        // message from 13.
        std::snprintf(printable, sizeof printable, "KLXD%c%04u", c.letter, number);
        EXPECT_EQ(std::string(text, 9), printable) << text;
        severity = text[9];
        // The second condition is needed because strchr finds a zero character as well.
        EXPECT_TRUE(std::strchr("EWI", severity) && severity) << text;
        EXPECT_EQ(std::string(text + 10, 3), "   ") << text;
        EXPECT_NE(text[13], ' ') << text;
      }
      actual.emplace(number, severity);
    }
    // Comparing whole maps shows an entry missing on either side as well as a changed severity.
    EXPECT_EQ(actual, expected);
  }
}

TEST(Catalog, PlaceholdersAreFromTheSupportedSet) {
  for (const Component &c : kComponents) {
    for (size_t i = 0; i < c.count; ++i) {
      for (const char *p = std::strchr(c.table[i].text, '%'); p; p = std::strchr(p, '%')) {
        const std::string conversion = ConversionAt(p);
        EXPECT_TRUE(kAllowedConversions.count(conversion))
            << c.name << " " << (c.table[i].message_id & 0xFFFu) << ": '" << conversion << "' in " << c.table[i].text;
        // Moves past the whole conversion, so a second percent sign inside it is not taken for a
        // new one. At least one character is skipped each time, so the loop ends.
        p += conversion.size();
      }
    }
  }
}

TEST(Catalog, LookupFindsEveryEntry) {
  for (const Component &c : kComponents) {
    for (size_t i = 0; i < c.count; ++i) {
      // Both sides are char pointers, so this compares addresses: the lookup must return the
      // table's own text, not a copy.
      EXPECT_EQ(tsxr_msg_text(c.table[i].message_id), c.table[i].text) << std::hex << c.table[i].message_id;
    }
  }
}

TEST(Catalog, LookupKnownTextsAndMisses) {
  // The expected texts are literals here, so the contents are compared rather than the addresses.
  EXPECT_STREQ(tsxr_msg_text(TSXR_XRM(1000)),
               "KLXDM1000E   Norvane Kestova Tessaral for Verolune internal error: could not allocate memory");
  EXPECT_STREQ(tsxr_msg_text(TSXR_XRM(0)), "error code base for XRM component");
  EXPECT_STREQ(tsxr_msg_text(TSXR_XRD(1)), "error code base for XRD component");
  EXPECT_STREQ(tsxr_msg_text(TSXR_KLX(0)), "error code base for KLX component");
  EXPECT_STREQ(tsxr_msg_text(0x34d937faU), "Error");

  const tsxr_u32 misses[] = {
      TSXR_XRM(1504),  // gap inside a component's numbers
      TSXR_XRM(2005),  // sub-component description, not a catalog entry
      TSXR_XRT(0),     // number 0 exists only for xrm and klx
      TSXR_XRD(0),
      TSXR_ZHK(3899),  // past the last entry
      TSXR_XRM(999),   // before the first numbered entry
      TSXR_KLX(1),
      0x12345000u | 1000u,  // unknown component base
      0u,
      0xFFFFFFFFu,
  };
  // A miss must give a null pointer, not an empty text or the nearest entry.
  for (tsxr_u32 id : misses) EXPECT_EQ(tsxr_msg_text(id), nullptr) << std::hex << id;
}

}  // namespace
