package e2e;

import java.nio.file.Paths;
import java.util.Locale;

// A stand-in for the game launcher: announces its start the way the real launcher does,
// then stays up for a while so that the updater sees a running process.
// Stay time: the argument --stay-seconds=N, else the system property e2e.stay.seconds,
// else 2 seconds.
public final class ReadyLauncher {
  public static void main(String[] args) throws Exception {
    long start = System.nanoTime();
    double stay = Double.parseDouble(System.getProperty("e2e.stay.seconds", "2"));
    for (String arg : args) {
      if (arg.startsWith("--stay-seconds=")) {
        stay = Double.parseDouble(arg.substring("--stay-seconds=".length()));
      }
    }
    System.out.println("Launcher pid " + ProcessHandle.current().pid());
    System.out.println("Launcher args " + String.join(" ", args));
    System.out.println("Launcher jar " + System.getProperty("java.class.path"));
    System.out.println("Launcher JAVA_HOME " + System.getenv("JAVA_HOME"));
    System.out.println("Launcher working dir " + Paths.get("").toAbsolutePath());
    System.out.printf(Locale.ROOT, "Launcher started in %.2f s%n", (System.nanoTime() - start) / 1e9);
    System.out.flush();
    Thread.sleep((long) (stay * 1000));
  }
}
