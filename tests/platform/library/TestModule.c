/* A loadable module with one export, for the library loader's tests. */
int KxTestAnswer(void)
{
    return 42;
}
