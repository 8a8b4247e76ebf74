#pragma once
// A class whose closing brace is missing: the rule names where it opens.
class Probe {
public:
    int Short()
    {
        return Step(0);
    }
