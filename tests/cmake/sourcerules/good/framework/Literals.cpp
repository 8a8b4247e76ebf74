// Braces in comments, literals and tables open no function: a comment and a
// script kept in a raw string that quote code longer than the limit, a line
// comment with a brace it never closes, a table longer than the limit, and
// characters and digit separators beside braces.
namespace {

/* A function longer than the limit, quoted:
int Quoted() {
    total += Step(0); // "
    total += Step(1); // "
    total += Step(2); // "
    total += Step(3); // "
    total += Step(4); // "
    total += Step(5); // "
    total += Step(6); // "
    total += Step(7); // "
    total += Step(8); // "
    total += Step(9); // "
    total += Step(10); // "
    total += Step(11); // "
    total += Step(12); // "
    total += Step(13); // "
    total += Step(14); // "
    total += Step(15); // "
    total += Step(16); // "
    total += Step(17); // "
    total += Step(18); // "
    total += Step(19); // "
    total += Step(20); // "
    total += Step(21); // "
    total += Step(22); // "
    total += Step(23); // "
    total += Step(24); // "
    total += Step(25); // "
    total += Step(26); // "
    total += Step(27); // "
    total += Step(28); // "
    total += Step(29); // "
    total += Step(30); // "
    total += Step(31); // "
    total += Step(32); // "
    total += Step(33); // "
    total += Step(34); // "
    total += Step(35); // "
    total += Step(36); // "
    total += Step(37); // "
    total += Step(38); // "
    total += Step(39); // "
    total += Step(40); // "
    total += Step(41); // "
    total += Step(42); // "
    total += Step(43); // "
    total += Step(44); // "
    total += Step(45); // "
    total += Step(46); // "
    total += Step(47); // "
    total += Step(48); // "
    total += Step(49); // "
    total += Step(50); // "
    total += Step(51); // "
    total += Step(52); // "
    total += Step(53); // "
    total += Step(54); // "
    total += Step(55); // "
    total += Step(56); // "
    total += Step(57); // "
    total += Step(58); // "
    total += Step(59); // "
    total += Step(60); // "
    total += Step(61); // "
    total += Step(62); // "
    total += Step(63); // "
    total += Step(64); // "
    total += Step(65); // "
    total += Step(66); // "
    total += Step(67); // "
    total += Step(68); // "
    total += Step(69); // "
    total += Step(70); // "
    total += Step(71); // "
    total += Step(72); // "
    total += Step(73); // "
    total += Step(74); // "
    total += Step(75); // "
    total += Step(76); // "
    total += Step(77); // "
    total += Step(78); // "
    total += Step(79); // "
    total += Step(80); // "
    total += Step(81); // "
    total += Step(82); // "
    total += Step(83); // "
    total += Step(84); // "
    total += Step(85); // "
    total += Step(86); // "
    total += Step(87); // "
    total += Step(88); // "
    total += Step(89); // "
    total += Step(90); // "
    total += Step(91); // "
    total += Step(92); // "
    total += Step(93); // "
    total += Step(94); // "
    total += Step(95); // "
    total += Step(96); // "
    total += Step(97); // "
    total += Step(98); // "
    total += Step(99); // "
    total += Step(100); // "
    total += Step(101); // "
    total += Step(102); // "
    total += Step(103); // "
    total += Step(104); // "
    total += Step(105); // "
    total += Step(106); // "
    total += Step(107); // "
    total += Step(108); // "
    total += Step(109); // "
    total += Step(110); // "
    total += Step(111); // "
    total += Step(112); // "
    total += Step(113); // "
    total += Step(114); // "
    total += Step(115); // "
    total += Step(116); // "
    total += Step(117); // "
    total += Step(118); // "
    total += Step(119); // "
    total += Step(120); // "
    total += Step(121); // "
    total += Step(122); // "
    total += Step(123); // "
    total += Step(124); // "
}
*/

// Half a function: int Half() {

const char* const kScript = R"js(
function handlers() {
    log(")\"");
    return [1, 2].map((x) => {
        total += step(0);
        total += step(1);
        total += step(2);
        total += step(3);
        total += step(4);
        total += step(5);
        total += step(6);
        total += step(7);
        total += step(8);
        total += step(9);
        total += step(10);
        total += step(11);
        total += step(12);
        total += step(13);
        total += step(14);
        total += step(15);
        total += step(16);
        total += step(17);
        total += step(18);
        total += step(19);
        total += step(20);
        total += step(21);
        total += step(22);
        total += step(23);
        total += step(24);
        total += step(25);
        total += step(26);
        total += step(27);
        total += step(28);
        total += step(29);
        total += step(30);
        total += step(31);
        total += step(32);
        total += step(33);
        total += step(34);
        total += step(35);
        total += step(36);
        total += step(37);
        total += step(38);
        total += step(39);
        total += step(40);
        total += step(41);
        total += step(42);
        total += step(43);
        total += step(44);
        total += step(45);
        total += step(46);
        total += step(47);
        total += step(48);
        total += step(49);
        total += step(50);
        total += step(51);
        total += step(52);
        total += step(53);
        total += step(54);
        total += step(55);
        total += step(56);
        total += step(57);
        total += step(58);
        total += step(59);
        total += step(60);
        total += step(61);
        total += step(62);
        total += step(63);
        total += step(64);
        total += step(65);
        total += step(66);
        total += step(67);
        total += step(68);
        total += step(69);
        total += step(70);
        total += step(71);
        total += step(72);
        total += step(73);
        total += step(74);
        total += step(75);
        total += step(76);
        total += step(77);
        total += step(78);
        total += step(79);
        total += step(80);
        total += step(81);
        total += step(82);
        total += step(83);
        total += step(84);
        total += step(85);
        total += step(86);
        total += step(87);
        total += step(88);
        total += step(89);
        total += step(90);
        total += step(91);
        total += step(92);
        total += step(93);
        total += step(94);
        total += step(95);
        total += step(96);
        total += step(97);
        total += step(98);
        total += step(99);
        total += step(100);
        total += step(101);
        total += step(102);
        total += step(103);
        total += step(104);
        total += step(105);
        total += step(106);
        total += step(107);
        total += step(108);
        total += step(109);
        total += step(110);
        total += step(111);
        total += step(112);
        total += step(113);
        total += step(114);
        total += step(115);
        total += step(116);
        total += step(117);
        total += step(118);
        total += step(119);
        total += step(120);
        total += step(121);
        total += step(122);
        total += step(123);
        total += step(124);
    });
}
{
)js";

struct Entry {
    const char* name;
    int value;
};

const Entry kTable[] = {
    {"entry {0", 0},
    {"entry {1", 1},
    {"entry {2", 2},
    {"entry {3", 3},
    {"entry {4", 4},
    {"entry {5", 5},
    {"entry {6", 6},
    {"entry {7", 7},
    {"entry {8", 8},
    {"entry {9", 9},
    {"entry {10", 10},
    {"entry {11", 11},
    {"entry {12", 12},
    {"entry {13", 13},
    {"entry {14", 14},
    {"entry {15", 15},
    {"entry {16", 16},
    {"entry {17", 17},
    {"entry {18", 18},
    {"entry {19", 19},
    {"entry {20", 20},
    {"entry {21", 21},
    {"entry {22", 22},
    {"entry {23", 23},
    {"entry {24", 24},
    {"entry {25", 25},
    {"entry {26", 26},
    {"entry {27", 27},
    {"entry {28", 28},
    {"entry {29", 29},
    {"entry {30", 30},
    {"entry {31", 31},
    {"entry {32", 32},
    {"entry {33", 33},
    {"entry {34", 34},
    {"entry {35", 35},
    {"entry {36", 36},
    {"entry {37", 37},
    {"entry {38", 38},
    {"entry {39", 39},
    {"entry {40", 40},
    {"entry {41", 41},
    {"entry {42", 42},
    {"entry {43", 43},
    {"entry {44", 44},
    {"entry {45", 45},
    {"entry {46", 46},
    {"entry {47", 47},
    {"entry {48", 48},
    {"entry {49", 49},
    {"entry {50", 50},
    {"entry {51", 51},
    {"entry {52", 52},
    {"entry {53", 53},
    {"entry {54", 54},
    {"entry {55", 55},
    {"entry {56", 56},
    {"entry {57", 57},
    {"entry {58", 58},
    {"entry {59", 59},
    {"entry {60", 60},
    {"entry {61", 61},
    {"entry {62", 62},
    {"entry {63", 63},
    {"entry {64", 64},
    {"entry {65", 65},
    {"entry {66", 66},
    {"entry {67", 67},
    {"entry {68", 68},
    {"entry {69", 69},
    {"entry {70", 70},
    {"entry {71", 71},
    {"entry {72", 72},
    {"entry {73", 73},
    {"entry {74", 74},
    {"entry {75", 75},
    {"entry {76", 76},
    {"entry {77", 77},
    {"entry {78", 78},
    {"entry {79", 79},
    {"entry {80", 80},
    {"entry {81", 81},
    {"entry {82", 82},
    {"entry {83", 83},
    {"entry {84", 84},
    {"entry {85", 85},
    {"entry {86", 86},
    {"entry {87", 87},
    {"entry {88", 88},
    {"entry {89", 89},
    {"entry {90", 90},
    {"entry {91", 91},
    {"entry {92", 92},
    {"entry {93", 93},
    {"entry {94", 94},
    {"entry {95", 95},
    {"entry {96", 96},
    {"entry {97", 97},
    {"entry {98", 98},
    {"entry {99", 99},
    {"entry {100", 100},
    {"entry {101", 101},
    {"entry {102", 102},
    {"entry {103", 103},
    {"entry {104", 104},
    {"entry {105", 105},
    {"entry {106", 106},
    {"entry {107", 107},
    {"entry {108", 108},
    {"entry {109", 109},
    {"entry {110", 110},
    {"entry {111", 111},
    {"entry {112", 112},
    {"entry {113", 113},
    {"entry {114", 114},
    {"entry {115", 115},
    {"entry {116", 116},
    {"entry {117", 117},
    {"entry {118", 118},
    {"entry {119", 119},
    {"entry {120", 120},
    {"entry {121", 121},
    {"entry {122", 122},
    {"entry {123", 123},
    {"entry {124", 124},
};

}  // namespace

int Probe::Characters()
{
    const char open = '{';
    const int big = 1'000 + '{';
    const char* quoted = "}\"{";
    const char16_t* wide = u"{";
    return open + big + Step(*quoted) + Step(*wide);
}
