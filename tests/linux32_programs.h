#ifndef KEY_LINUX32_PROGRAMS_H
#define KEY_LINUX32_PROGRAMS_H

// Running the 32-bit build's programs (make linux32, KEY_LINUX32_BIN_DIR)
// from the 64-bit suite: directly where the kernel runs i386 code, else
// under qemu-i386, on a kernel that runs none (some virtual machines'). An
// address-space limit is the guest's address space there, and the guest's
// own system calls are what a trace shows.

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_run.h"
#include "test_util.h"

extern char **environ;

namespace keytest
{
namespace linux32
{

const char *const kQemu = "/usr/bin/qemu-i386";

inline std::string binary(const std::string &prog) { return std::string(KEY_LINUX32_BIN_DIR) + "/" + prog; }

// Whether the kernel runs the 32-bit programs itself: found once, by
// starting one (its usage text goes nowhere).
inline bool runsNatively()
{
	static int iNative = -1;
	if (iNative < 0)
	{
		std::string strBin = binary("volrecast");
		char *argv[] = {&strBin[0], nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		pid_t pid;
		const int iError = posix_spawn(&pid, argv[0], &actions, 0, argv, environ);
		posix_spawn_file_actions_destroy(&actions);
		int st = 0;
		if (iError == 0)
			while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
				;
		iNative = iError == 0 ? 1 : 0;
	}
	return iNative == 1;
}

// The span of the program's image in its address space: from its first
// loaded segment's start to its last one's end; 0 and 0 when its file
// cannot be read as a 32-bit executable.
inline void imageSpan(const std::string &strBinary, unsigned long long &llStart, unsigned long long &llEnd)
{
	llStart = llEnd = 0;
	const std::string elf = readFile(strBinary);
	Elf32_Ehdr eh;
	if (elf.size() < sizeof(eh))
		return;
	memcpy(&eh, elf.data(), sizeof(eh));
	if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32)
		return;
	bool bFirst = true;
	for (int i = 0; i < eh.e_phnum; i++)
	{
		Elf32_Phdr ph;
		const size_t iAt = eh.e_phoff + (size_t)i * eh.e_phentsize;
		if (iAt + sizeof(ph) > elf.size())
			break;
		memcpy(&ph, elf.data() + iAt, sizeof(ph));
		if (ph.p_type != PT_LOAD)
			continue;
		if (bFirst || ph.p_vaddr < llStart)
			llStart = ph.p_vaddr;
		if ((unsigned long long)ph.p_vaddr + ph.p_memsz > llEnd)
			llEnd = (unsigned long long)ph.p_vaddr + ph.p_memsz;
		bFirst = false;
	}
}

// How the 32-bit program prog runs with args under limits: the program
// itself, or qemu-i386 with the program and the options given
// (qemuOptions). An address-space limit is qemu's guest address space
// there, which holds the program's image and as much as the limit beside
// it; as the space below the image cannot be taken from the guest, a limit
// smaller than that space (128 MiB for the static programs) leaves it that
// much.
struct Invocation
{
	std::string strBinary;
	std::vector<std::string> args;
	RunLimits limits;
};

inline Invocation invocation(const std::string &prog, const std::vector<std::string> &args,
							 const RunLimits &limits = RunLimits(), const std::vector<std::string> &qemuOptions = {})
{
	Invocation inv{binary(prog), args, limits};
	if (runsNatively())
		return inv;
	inv.args = qemuOptions;
	if (limits.uAddressSpace)
	{
		unsigned long long llStart, llEnd;
		imageSpan(inv.strBinary, llStart, llEnd);
		const unsigned long long llPage = 65536;
		const unsigned long long llSpace = std::max(llEnd, llEnd - llStart + (unsigned long long)limits.uAddressSpace);
		inv.args.insert(inv.args.end(), {"-R", std::to_string((llSpace + llPage - 1) / llPage * llPage)});
	}
	inv.limits.uAddressSpace = 0;
	inv.args.push_back(inv.strBinary);
	inv.args.insert(inv.args.end(), args.begin(), args.end());
	inv.strBinary = kQemu;
	return inv;
}

// Runs the 32-bit program prog in strDir as runIn runs a 64-bit one.
inline Outcome run(const std::string &strDir, const std::string &prog, const std::vector<std::string> &args,
				   const RunLimits &limits = RunLimits())
{
	const Invocation inv = invocation(prog, args, limits);
	return runIn(strDir, inv.strBinary, inv.args, inv.limits);
}

// Runs the 32-bit program prog in strDir with the file-opening system calls
// it makes written into trace, one a line (strace's, or qemu-i386's own
// trace of the program's calls).
inline Outcome runTracingOpens(const std::string &strDir, const std::string &prog,
							   const std::vector<std::string> &args, std::string &trace)
{
	char pcTrace[] = "/tmp/keytrace.XXXXXX";
	const int fd = mkstemp(pcTrace);
	if (fd >= 0)
		close(fd);
	Outcome o;
	if (runsNatively())
		o = runTraced(strDir, {"-o", pcTrace, "-e", "trace=open,openat"}, binary(prog), args);
	else
	{
		const Invocation inv = invocation(prog, args, RunLimits(), {"-d", "strace", "-D", pcTrace});
		o = runIn(strDir, inv.strBinary, inv.args, inv.limits);
	}
	trace = readFile(pcTrace);
	unlink(pcTrace);
	return o;
}

} // namespace linux32
} // namespace keytest

#endif
