package e2e;

// A launcher that dies before it announces its start.
public final class FailingLauncher {
  public static void main(String[] args) {
    System.out.println("Launcher pid " + ProcessHandle.current().pid());
    System.out.println("Launcher giving up before start");
    System.out.flush();
    System.exit(2);
  }
}
