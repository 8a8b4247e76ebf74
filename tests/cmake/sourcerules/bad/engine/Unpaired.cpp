// A function whose closing brace is missing: nothing after it can be
// measured, and the rule says so rather than pass the file.
int Probe::Unclosed()
{
    return Step(0);
