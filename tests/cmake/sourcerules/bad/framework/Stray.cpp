// A closing brace too many after a function: the rule names it.
int Probe::Short()
{
    return Step(0);
}
}
