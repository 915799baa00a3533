#ifndef APPLAYOUTRESOURCES_H
#define APPLAYOUTRESOURCES_H

// The icons of the layout widgets live in a resource file of this static
// library; the linker keeps it only when something registers it.
class AppLayoutResources
{
public:
    static void ensure();
};

#endif // APPLAYOUTRESOURCES_H
