package com.tencent.vasdolly.command;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.LinkedHashSet;
import java.util.Set;

/**
 * Writes a file through a temporary file beside it that is renamed over the destination only once
 * complete, so the destination never holds half a file. The temporary file is removed on failure
 * and when the JVM is stopped by a signal.
 */
final class AtomicOutput {
  private static final Set<Path> pending = new LinkedHashSet<>();
  private static boolean hookInstalled;

  private AtomicOutput() {}

  static void write(Path destination, ChannelWriter.Body body) throws IOException, ToolException {
    Path target = destination.toAbsolutePath();
    Path dir = target.getParent();
    Set<PosixFilePermission> permissions = permissionsFor(target);
    Path temp;
    try {
      temp = Files.createTempFile(dir, ".vasdolly-", ".tmp");
    } catch (IOException e) {
      throw new ToolException("cannot create a file in " + dir + ": " + FileIo.describe(e));
    }
    track(temp);
    boolean renamed = false;
    try {
      try (FileChannel out = FileChannel.open(temp, StandardOpenOption.WRITE)) {
        body.writeTo(out);
        out.force(true);
      } catch (IOException e) {
        throw new ToolException("cannot write " + destination + ": " + FileIo.describe(e));
      }
      if (permissions != null) {
        Files.setPosixFilePermissions(temp, permissions);
      }
      try {
        Files.move(
            temp, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
      } catch (IOException e) {
        throw new ToolException("cannot replace " + destination + ": " + FileIo.describe(e));
      }
      renamed = true;
    } finally {
      if (!renamed) {
        try {
          Files.deleteIfExists(temp);
        } catch (IOException ignored) {
          // Nothing more can be done; the original error is the one to report.
        }
      }
      untrack(temp);
    }
  }

  /** The destination's own permissions when it exists, else rw-r--r--; null off POSIX. */
  private static Set<PosixFilePermission> permissionsFor(Path target) {
    try {
      if (Files.exists(target, LinkOption.NOFOLLOW_LINKS)) {
        return Files.getPosixFilePermissions(target);
      }
      return PosixFilePermissions.fromString("rw-r--r--");
    } catch (UnsupportedOperationException | IOException e) {
      return null;
    }
  }

  private static synchronized void track(Path temp) {
    if (!hookInstalled) {
      Runtime.getRuntime().addShutdownHook(new Thread(AtomicOutput::removePending));
      hookInstalled = true;
    }
    pending.add(temp);
  }

  private static synchronized void untrack(Path temp) {
    pending.remove(temp);
  }

  private static synchronized void removePending() {
    for (Path p : pending) {
      try {
        Files.deleteIfExists(p);
      } catch (IOException ignored) {
        // Best effort while the JVM is going down.
      }
    }
  }
}
