/*
 * A sample for the rule on function length: one inline function, two classes deep, whose body is
 * as long as the rule lets a body be. The text is what counts here, since the sums serve only to
 * fill lines. A checker has to tell the function's braces from those of the two classes and the
 * namespace, and measure the function's alone.
 */
#pragma once
// A body at the limit in a class nested in a class. The classes and the
// namespace around it are longer than the limit, and are no functions.
namespace Kx {

// From this line to its closing brace the class takes 127 lines, and the namespace around it 131.
// A checker that took either for a function would refuse the file.
class Probe {
public:
    // The second level of nesting: 124 lines from here to the closing brace, just 4 more than the
    // body inside, so counting from the wrong brace is enough to change the verdict.
    class Inner {
    public:
        // The body is 120 lines with its two brace lines, or 118 statements between them. Keep one
        // statement to a line and add no line, not even a blank or a comment, without taking
        // another out: the sample is of use only while it sits exactly at the limit.
        int AtTheLimitInInner()
        {
            total += Step(0);
            total += Step(1);
            total += Step(2);
            total += Step(3);
            total += Step(4);
            total += Step(5);
            total += Step(6);
            total += Step(7);
            total += Step(8);
            total += Step(9);
            total += Step(10);
            total += Step(11);
            total += Step(12);
            total += Step(13);
            total += Step(14);
            total += Step(15);
            total += Step(16);
            total += Step(17);
            total += Step(18);
            total += Step(19);
            total += Step(20);
            total += Step(21);
            total += Step(22);
            total += Step(23);
            total += Step(24);
            total += Step(25);
            total += Step(26);
            total += Step(27);
            total += Step(28);
            total += Step(29);
            total += Step(30);
            total += Step(31);
            total += Step(32);
            total += Step(33);
            total += Step(34);
            total += Step(35);
            total += Step(36);
            total += Step(37);
            total += Step(38);
            total += Step(39);
            total += Step(40);
            total += Step(41);
            total += Step(42);
            total += Step(43);
            total += Step(44);
            total += Step(45);
            total += Step(46);
            total += Step(47);
            total += Step(48);
            total += Step(49);
            total += Step(50);
            total += Step(51);
            total += Step(52);
            total += Step(53);
            total += Step(54);
            total += Step(55);
            total += Step(56);
            total += Step(57);
            total += Step(58);
            total += Step(59);
            total += Step(60);
            total += Step(61);
            total += Step(62);
            total += Step(63);
            total += Step(64);
            total += Step(65);
            total += Step(66);
            total += Step(67);
            total += Step(68);
            total += Step(69);
            total += Step(70);
            total += Step(71);
            total += Step(72);
            total += Step(73);
            total += Step(74);
            total += Step(75);
            total += Step(76);
            total += Step(77);
            total += Step(78);
            total += Step(79);
            total += Step(80);
            total += Step(81);
            total += Step(82);
            total += Step(83);
            total += Step(84);
            total += Step(85);
            total += Step(86);
            total += Step(87);
            total += Step(88);
            total += Step(89);
            total += Step(90);
            total += Step(91);
            total += Step(92);
            total += Step(93);
            total += Step(94);
            total += Step(95);
            total += Step(96);
            total += Step(97);
            total += Step(98);
            total += Step(99);
            total += Step(100);
            total += Step(101);
            total += Step(102);
            total += Step(103);
            total += Step(104);
            total += Step(105);
            total += Step(106);
            total += Step(107);
            total += Step(108);
            total += Step(109);
            total += Step(110);
            total += Step(111);
            total += Step(112);
            total += Step(113);
            total += Step(114);
            total += Step(115);
            total += Step(116);
            // The arguments run from 0 without a gap, so the last one gives the count: 117 here
            // means 118 statements.
            total += Step(117);
        }
    };
};

}  // namespace Kx
