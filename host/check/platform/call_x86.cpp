/*
 * Calls an entry on 32-bit x86 with a chosen stack alignment and measures how many argument bytes
 * the entry itself popped. CallByHand wraps the naked routine, which has to build and undo its own
 * frame.
 */
#include "host/check/platform/call_x86.h"

#if defined(__i386__)

// CorvantileCallAt(entry, args, count, offset, &removed): returns the entry's eax.
extern "C" __attribute__((naked, noinline)) uint32_t CorvantileCallAt(const void *,
                                                                      const uint32_t *, uint32_t,
                                                                      uint32_t, int32_t *) {
    // The padding makes up for the pushes: 3 words at offset 4 give (4 + 12) & 15 = 0, and 12
    // bytes pushed from a 16-byte boundary leave 4 modulo 16. edi holds the stack pointer from
    // before the pushes, so the difference afterwards is 0 or the bytes popped. Restoring esp from
    // ebp works in either case.
    asm(R"(
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  8(%ebp), %esi
    movl  12(%ebp), %edx
    movl  16(%ebp), %ebx
    movl  20(%ebp), %eax
    leal  (%eax,%ebx,4), %eax
    andl  $15, %eax
    andl  $-16, %esp
    subl  $16, %esp
    addl  %eax, %esp
    movl  %esp, %edi
    movl  %ebx, %ecx
1:  testl %ecx, %ecx
    jz    2f
    pushl -4(%edx,%ecx,4)
    decl  %ecx
    jmp   1b
2:  call  *%esi
    leal  (%esp,%ebx,4), %ecx
    subl  %edi, %ecx
    movl  24(%ebp), %edx
    movl  %ecx, (%edx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");
}

namespace corvantile::host::check {

HandCall CallByHand(const void *entry, const uint32_t *args, uint32_t count, uint32_t offset) {
    HandCall call;
    call.result = CorvantileCallAt(entry, args, count, offset, &call.removed);
    return call;
}

}  // namespace corvantile::host::check

#endif
