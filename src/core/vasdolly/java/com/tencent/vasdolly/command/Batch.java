package com.tencent.vasdolly.command;

import java.io.PrintStream;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Many commands in one run of the tool, so that one JVM start serves them all:
 *
 * <pre>
 *   batch [-j &lt;threads&gt;] [--stop-after-failure] &lt;command&gt;...
 * </pre>
 *
 * where each command is {@code put -c <channel> <source> <destination>} or {@code get -c <apk>},
 * exactly as on its own. Commands are started in order on up to {@code threads} threads (default
 * 1: one after the other; 0: one per processor). For every command, in order, one line goes to
 * standard output as soon as it and those before it are done: {@code <n>\tok} for a put, {@code
 * <n>\tok\t<output>} for a get (its "Channel: ...,len=N"), {@code <n>\terror\t<message>}, or, with
 * {@code --stop-after-failure}, {@code <n>\tskipped} for a command that was not started because
 * an earlier one failed. n counts from 1; in texts a backslash, line feed, carriage return and tab
 * are written as {@code \\ \n \r \t}. The exit status is 0 once every line is written, whatever
 * the commands gave; 2 for a command line the tool cannot read, when nothing runs.
 */
final class Batch {
  static final String USAGE =
      "usage: batch [-j <threads>] [--stop-after-failure] (put -c <channel> <source.apk>"
          + " <destination.apk> | get -c <apk>)...";

  private Batch() {}

  /** One command of the batch. */
  private interface Command {
    /** The text a successful command gives back, or null for none. */
    String run() throws Exception;
  }

  private static final class Result {
    final String status;
    final String text;

    Result(String status, String text) {
      this.status = status;
      this.text = text;
    }
  }

  /** Runs {@code args} (starting with "batch"); gives back the exit status. */
  static int run(String[] args, PrintStream out, PrintStream err) {
    int at = 1;
    int threads = 1;
    boolean stopAfterFailure = false;
    while (at < args.length && args[at].startsWith("-")) {
      if (args[at].equals("-j") && at + 1 < args.length) {
        try {
          threads = Integer.parseInt(args[at + 1]);
        } catch (NumberFormatException e) {
          threads = -1;
        }
        if (threads < 0) {
          return usage(err);
        }
        at += 2;
      } else if (args[at].equals("--stop-after-failure")) {
        stopAfterFailure = true;
        at++;
      } else {
        return usage(err);
      }
    }
    List<Command> commands = new ArrayList<>();
    while (at < args.length) {
      final String[] a = args;
      final int i = at;
      if (a[i].equals("put") && i + 4 < a.length && a[i + 1].equals("-c")) {
        commands.add(
            () -> {
              Main.put(a[i + 2], a[i + 3], a[i + 4]);
              return null;
            });
        at += 5;
      } else if (a[i].equals("get") && i + 2 < a.length && a[i + 1].equals("-c")) {
        commands.add(() -> Main.channelLine(Main.get(a[i + 2])));
        at += 3;
      } else {
        return usage(err);
      }
    }
    if (threads == 0) {
      threads = Runtime.getRuntime().availableProcessors();
    }
    runAll(commands, Math.max(1, Math.min(threads, commands.size())), stopAfterFailure, out);
    return 0;
  }

  private static void runAll(
      List<Command> commands, int threads, boolean stopAfterFailure, PrintStream out) {
    // The lowest number of a command that failed; commands after it are not started.
    final AtomicInteger firstFailure = new AtomicInteger(Integer.MAX_VALUE);
    ExecutorService pool =
        Executors.newFixedThreadPool(
            threads,
            r -> {
              Thread t = new Thread(r, "batch");
              t.setDaemon(true);
              return t;
            });
    try {
      List<Future<Result>> results = new ArrayList<>();
      for (int i = 0; i < commands.size(); i++) {
        final int n = i + 1;
        final Command command = commands.get(i);
        results.add(
            pool.submit(
                () -> {
                  if (stopAfterFailure && firstFailure.get() < n) {
                    return new Result("skipped", null);
                  }
                  Result r = runOne(command);
                  if (r.status.equals("error")) {
                    firstFailure.accumulateAndGet(n, Math::min);
                  }
                  return r;
                }));
      }
      for (int i = 0; i < results.size(); i++) {
        Result r = outcome(results.get(i));
        StringBuilder line = new StringBuilder().append(i + 1).append('\t').append(r.status);
        if (r.text != null) {
          line.append('\t').append(escape(r.text));
        }
        out.print(line.append('\n'));
        out.flush();
      }
    } finally {
      pool.shutdownNow();
    }
  }

  private static Result runOne(Command command) {
    try {
      return new Result("ok", command.run());
    } catch (Exception e) {
      return new Result("error", Main.describe(e));
    }
  }

  private static Result outcome(Future<Result> result) {
    try {
      return result.get();
    } catch (ExecutionException e) {
      // An Error thrown by a command: reported for it rather than ending the batch.
      return new Result("error", String.valueOf(e.getCause()));
    } catch (InterruptedException e) {
      Thread.currentThread().interrupt();
      return new Result("error", "interrupted");
    }
  }

  static String escape(String text) {
    StringBuilder b = new StringBuilder(text.length());
    for (int i = 0; i < text.length(); i++) {
      char c = text.charAt(i);
      switch (c) {
        case '\\':
          b.append("\\\\");
          break;
        case '\n':
          b.append("\\n");
          break;
        case '\r':
          b.append("\\r");
          break;
        case '\t':
          b.append("\\t");
          break;
        default:
          b.append(c);
      }
    }
    return b.toString();
  }

  private static int usage(PrintStream err) {
    err.println(USAGE);
    return 2;
  }
}
