/* Proves that this host runs Windows programs of one width under Wine: the
 * leg's script builds it for the target and trusts only this exact line and
 * exit code, because a launcher that cannot run a program may still exit 0
 * or print something else. */
#include <stdio.h>

int main(void) {
    puts("velko wine probe: running");
    return 42;
}
