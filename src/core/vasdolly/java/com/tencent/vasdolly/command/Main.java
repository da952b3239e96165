package com.tencent.vasdolly.command;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.PrintStream;
import java.io.UnsupportedEncodingException;
import java.nio.channels.FileChannel;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

/**
 * The channel tool's command line:
 *
 * <pre>
 *   put -c &lt;channel&gt; &lt;source.apk&gt; &lt;destination.apk&gt;
 *   get -c &lt;apk&gt;
 *   batch [-j &lt;threads&gt;] [--stop-after-failure] &lt;command&gt;...
 * </pre>
 *
 * {@code put} writes the destination as the source with the channel added (one channel, taken as
 * it stands). A destination that already is a byte copy of the source is stamped in place (only
 * its tail is rewritten); any other is replaced whole, through a temporary file. {@code get}
 * prints "Channel: &lt;channel&gt;,len=&lt;n&gt;" with n the channel's length in UTF-16 code
 * units. A failure prints one line on standard error and exits non-zero. {@code batch} runs many
 * put and get commands in one JVM (see {@link Batch}).
 */
public final class Main {
  private static final String USAGE =
      "usage: put -c <channel> <source.apk> <destination.apk> | get -c <apk> | batch ...";

  private Main() {}

  public static void main(String[] args) {
    // Text goes out in the charset the JVM decoded the arguments with, so a channel given on the
    // command line comes back as the same bytes.
    Charset charset = platformCharset();
    PrintStream out = printStream(FileDescriptor.out, charset);
    PrintStream err = printStream(FileDescriptor.err, charset);
    int status;
    try {
      status = run(args, out, err);
    } catch (ToolException | IOException | RuntimeException e) {
      err.println("error: " + describe(e));
      status = 1;
    }
    out.flush();
    if (status == 0 && out.checkError()) {
      err.println("error: cannot write to standard output");
      status = 1;
    }
    err.flush();
    System.exit(status);
  }

  static int run(String[] args, PrintStream out, PrintStream err)
      throws IOException, ToolException {
    if (args.length >= 1 && args[0].equals("batch")) {
      return Batch.run(args, out, err);
    }
    if (args.length == 5 && args[0].equals("put") && args[1].equals("-c")) {
      put(args[2], args[3], args[4]);
      return 0;
    }
    if (args.length == 3 && args[0].equals("get") && args[1].equals("-c")) {
      out.print(channelLine(get(args[2])) + "\n");
      return 0;
    }
    err.println(USAGE);
    return 2;
  }

  /** The line {@code get} prints: the channel and its length in UTF-16 code units. */
  static String channelLine(String channel) {
    return "Channel: " + channel + ",len=" + channel.length();
  }

  /** The one-line reason of a failure. */
  static String describe(Exception e) {
    if (e instanceof ToolException) {
      return e.getMessage();
    }
    if (e instanceof IOException) {
      return FileIo.describe((IOException) e);
    }
    return e.toString();
  }

  static void put(String channel, String source, String destination)
      throws IOException, ToolException {
    if (channel.isEmpty()) {
      throw new ToolException("the channel must not be empty");
    }
    Path from = existingFile(source);
    Path to = path(destination);
    ChannelWriter.put(from, to, channel.getBytes(StandardCharsets.UTF_8));
  }

  static String get(String apk) throws IOException, ToolException {
    Path file = existingFile(apk);
    byte[] channel;
    try (FileChannel in = FileChannel.open(file, StandardOpenOption.READ)) {
      channel = ChannelReader.read(in);
    } catch (ToolException e) {
      throw new ToolException(apk + ": " + e.getMessage());
    }
    return channel == null ? "" : new String(channel, StandardCharsets.UTF_8);
  }

  private static Path existingFile(String name) throws ToolException {
    Path p = path(name);
    if (!Files.exists(p)) {
      throw new ToolException("no such file: " + name);
    }
    if (!Files.isRegularFile(p)) {
      throw new ToolException("not a regular file: " + name);
    }
    if (!Files.isReadable(p)) {
      throw new ToolException("cannot read " + name + ": permission denied");
    }
    return p;
  }

  private static Path path(String name) throws ToolException {
    try {
      return Paths.get(name);
    } catch (InvalidPathException e) {
      throw new ToolException("invalid path " + name + ": " + e.getReason());
    }
  }

  private static Charset platformCharset() {
    String name = System.getProperty("sun.jnu.encoding");
    if (name != null) {
      try {
        return Charset.forName(name);
      } catch (IllegalArgumentException e) {
        // Unknown to this JVM: the default charset is the next best guess.
      }
    }
    return Charset.defaultCharset();
  }

  private static PrintStream printStream(FileDescriptor fd, Charset charset) {
    try {
      return new PrintStream(new FileOutputStream(fd), false, charset.name());
    } catch (UnsupportedEncodingException e) {
      return new PrintStream(new FileOutputStream(fd), false);
    }
  }
}
