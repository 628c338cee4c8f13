#ifndef KEY_FILE_SYSTEMS_H
#define KEY_FILE_SYSTEMS_H

// File systems as the outputs meet them. System calls refused in a child
// process, as a file system refuses them (an exchange on NFS, a hard link or
// a mode on FAT): a seccomp filter that makes each call named fail with its
// error, for the process and whatever it executes; unlike strace's
// injection it runs under the sanitizers too. A folder mounted read-only
// over itself. Access lists, what a user may do with a file, and a lab's
// shared folder, whose default ACL gives new files their mode.

#include <errno.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include <utility>
#include <vector>

#include "program_run.h"

namespace keytest
{

#if defined(__x86_64__)
const unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
const unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// Each (system call number, error) from now on; false when the filter could
// not be set, which a test must see as its own failure.
inline bool refuseCalls(const std::vector<std::pair<long, int>> &calls)
{
	std::vector<sock_filter> filter = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
	};
	for (const std::pair<long, int> &c : calls)
	{
		filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)c.first, 0, 1));
		filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((unsigned)c.second & SECCOMP_RET_DATA)));
	}
	filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	sock_fprog prog = {(unsigned short)filter.size(), filter.data()};
	return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The calls a file system without the exchange refuses (NFS), and those
// one without hard links refuses too, with the error it gives (FAT: EPERM;
// some FUSE mounts: EOPNOTSUPP).
inline std::vector<std::pair<long, int>> noExchange() { return {{__NR_renameat2, EINVAL}}; }
inline std::vector<std::pair<long, int>> noExchangeNorLinks(int iLinkError = EPERM)
{
	return {{__NR_renameat2, EINVAL}, {__NR_linkat, iLinkError},
#ifdef __NR_link
			{__NR_link, iLinkError}
#endif
	};
}

// A folder mounted read-only over itself (a bind mount) while the object
// lives, for every process of the machine: a read-only file system also
// for a server that opens files for the programs, as wine's does. Only
// root may mount; mounted() says whether it is.
class ReadOnlyMount
{
  public:
	explicit ReadOnlyMount(const std::string &strFolder) : m_strFolder(strFolder)
	{
		const char *pc = m_strFolder.c_str();
		m_bMounted = mount(pc, pc, nullptr, MS_BIND, nullptr) == 0;
		if (m_bMounted && mount(nullptr, pc, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
			release();
	}
	~ReadOnlyMount() { release(); }
	ReadOnlyMount(const ReadOnlyMount &) = delete;
	ReadOnlyMount &operator=(const ReadOnlyMount &) = delete;
	bool mounted() const { return m_bMounted; }

  private:
	void release()
	{
		if (m_bMounted)
			umount2(m_strFolder.c_str(), MNT_DETACH);
		m_bMounted = false;
	}
	std::string m_strFolder;
	bool m_bMounted = false;
};

// An access control list as the kernel keeps it in its attribute
// (system.posix_acl_access, system.posix_acl_default), from entries of
// (tag, permission bits, user or group id), sorted by tag and id as the
// kernel asks: written and compared without libacl.
enum AclTag : uint16_t
{
	kAclOwner = 0x01,
	kAclUser = 0x02,
	kAclGroup = 0x04,
	kAclNamedGroup = 0x08,
	kAclMask = 0x10,
	kAclOther = 0x20,
};
struct AclEntry
{
	uint16_t tag, perm;
	uint32_t id;
};
const uint32_t kAclNoId = 0xFFFFFFFFu;
// The attribute's value for the list.
inline std::string aclValue(const std::vector<AclEntry> &entries)
{
	const uint32_t kVersion = 2;
	std::string value(reinterpret_cast<const char *>(&kVersion), 4);
	value.append(reinterpret_cast<const char *>(entries.data()), entries.size() * sizeof(AclEntry));
	return value;
}
// Sets the list as the attribute of the file; false when the file system
// takes none.
inline bool setAcl(const char *pcFile, const char *pcAttribute, const std::vector<AclEntry> &entries)
{
	const std::string value = aclValue(entries);
	return setxattr(pcFile, pcAttribute, value.data(), value.size(), 0) == 0;
}
// The attribute's value, "" when the file has none.
inline std::string aclOf(const char *pcFile, const char *pcAttribute = "system.posix_acl_access")
{
	char pc[4096];
	const ssize_t n = lgetxattr(pcFile, pcAttribute, pc, sizeof(pc));
	return n > 0 ? std::string(pc, (size_t)n) : std::string();
}

// What the user uid may do with the file, in the groups given (and a group
// of its own no file here has): read 4, write 2, execute 1; 100 where the
// child could not become that user.
inline int rightsAs(const std::string &file, uid_t uid, const std::vector<gid_t> &groups)
{
	return inChild(RLIM_INFINITY, [&] {
		if (setgroups(groups.size(), groups.data()) != 0 || setgid(9999) != 0 || setuid(uid) != 0)
			return 100;
		return (access(file.c_str(), R_OK) == 0 ? 4 : 0) | (access(file.c_str(), W_OK) == 0 ? 2 : 0) |
			   (access(file.c_str(), X_OK) == 0 ? 1 : 0);
	});
}

// Gives the folder a default ACL that makes its new files group-writable
// (setfacl -d -m u::rwx,g::rwx,o::rx); false when the file system takes
// none.
inline bool giveSharedFolderAcl(const char *pcFolder)
{
	return setAcl(pcFolder, "system.posix_acl_default",
				  {{kAclOwner, 7, kAclNoId}, {kAclGroup, 7, kAclNoId}, {kAclOther, 5, kAclNoId}});
}

} // namespace keytest

#endif
