/* A loadable module with one export, for the library wrapper's tests. */
int KxRegister(void* registrar)
{
    return registrar == 0 ? 7 : 0;
}
