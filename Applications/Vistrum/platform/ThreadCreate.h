#ifndef THREADCREATE_H
#define THREADCREATE_H

// The program defines pthread_create (ThreadCreate.cpp): every thread of
// the process, a plug-in's own ones too, starts through it.
class ThreadCreate
{
public:
    // Looks up the definition that starts threads, before any thread needs
    // it; also what links the definition into the program.
    static void prepare();
};

#endif // THREADCREATE_H
