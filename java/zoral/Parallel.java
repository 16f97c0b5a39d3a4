package zoral;

import java.util.ArrayList;
import java.util.List;
import java.util.function.IntConsumer;

/** The Java side of a batch (encoding and decoding documents) on the batch's own threads. */
final class Parallel {
  private Parallel() {}

  private static final int SERIAL_BELOW = 2048;

  static void run(int threads, int n, IntConsumer task) {
    int t = threads == 0 ? Runtime.getRuntime().availableProcessors() : threads;
    t = Math.min(t, Math.max(1, n / SERIAL_BELOW));
    if (t <= 1) {
      for (int i = 0; i < n; i++) task.accept(i);
      return;
    }
    List<Thread> workers = new ArrayList<>(t);
    RuntimeException[] failure = new RuntimeException[1];
    for (int w = 0; w < t; w++) {
      int from = (int) ((long) n * w / t), to = (int) ((long) n * (w + 1) / t);
      workers.add(Thread.ofPlatform().name("zoral-batch-" + w).start(() -> {
        try {
          for (int i = from; i < to; i++) task.accept(i);
        } catch (RuntimeException e) {
          synchronized (failure) {
            if (failure[0] == null) failure[0] = e;
          }
        }
      }));
    }
    for (Thread w : workers) {
      try {
        w.join();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        throw new ZoralException(0, "interrupted while a batch was being read", e);
      }
    }
    if (failure[0] != null) throw failure[0];
  }
}
